# cmake -P script behind the package_deb test: makes the Debian packages of BUILD_DIR with
# CPack, unpacks them into a folder (nothing is installed on the machine), checks what each
# holds, then builds and runs the consumer against the unpacked tree through the CMake
# package and pkg-config, and runs the unpacked tools.

cmake_minimum_required(VERSION 3.16)  # policies of the script (IN_LIST)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${cmd}\n${out}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

find_program(DPKG_DEB dpkg-deb)
find_program(PKG_CONFIG NAMES pkg-config pkgconf)
if(NOT DPKG_DEB OR NOT PKG_CONFIG OR NOT EXISTS "${BUILD_DIR}/CPackConfig.cmake")
  message("skipped: needs dpkg-deb, pkg-config and ${BUILD_DIR}/CPackConfig.cmake")
  return()
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
run("${CPACK}" -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" -B "${WORK_DIR}/cpack")
set(library_deb "${WORK_DIR}/cpack/face-fit_${VERSION}_${ARCH}.deb")
set(tools_deb "${WORK_DIR}/cpack/face-fit-tools_${VERSION}_${ARCH}.deb")
foreach(deb "${library_deb}" "${tools_deb}")
  if(NOT EXISTS "${deb}")
    file(GLOB made "${WORK_DIR}/cpack/*.deb")
    message(FATAL_ERROR "${deb} was not made (made: ${made})")
  endif()
endforeach()
run("${DPKG_DEB}" --field "${tools_deb}" Depends)
if(NOT run_output MATCHES "^face-fit \\(= ${VERSION}\\)")
  message(FATAL_ERROR "face-fit-tools depends on: ${run_output}")
endif()

# What each package holds: the library's files in one, the tools in the other.
function(contents deb variable)
  run("${DPKG_DEB}" --contents "${deb}")
  string(REPLACE "\n" ";" lines "${run_output}")
  set(files)
  foreach(line IN LISTS lines)
    # Files and links (not folders): "-rw-r--r-- root/root 123 date time ./usr/..."
    if(line MATCHES "^[^d].* (\\./usr/[^ ]+)")
      list(APPEND files "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${variable} "${files}" PARENT_SCOPE)
endfunction()
contents("${library_deb}" library_files)
contents("${tools_deb}" tools_files)
set(usr_lib "./usr/${LIBDIR}")
foreach(f "./usr/include/face_fit/face_fit.h" "${usr_lib}/libface_fit.so.${VERSION}"
          "${usr_lib}/libface_fit.so.${VERSION_MAJOR}" "${usr_lib}/libface_fit.so"
          "${usr_lib}/cmake/face_fit/face_fit-config.cmake" "${usr_lib}/pkgconfig/face_fit.pc"
          "./usr/share/doc/face_fit/LICENSE")
  if(NOT f IN_LIST library_files)
    message(FATAL_ERROR "face-fit lacks ${f}: ${library_files}")
  endif()
endforeach()
if(NOT tools_files STREQUAL "./usr/bin/face-fit;./usr/bin/face-fit-dlib"
   AND NOT tools_files STREQUAL "./usr/bin/face-fit")
  message(FATAL_ERROR "face-fit-tools holds: ${tools_files}")
endif()
list(FILTER library_files INCLUDE REGEX "/bin/")
if(library_files)
  message(FATAL_ERROR "face-fit holds programs: ${library_files}")
endif()

set(root "${WORK_DIR}/root")
run("${DPKG_DEB}" --extract "${library_deb}" "${root}")
run("${DPKG_DEB}" --extract "${tools_deb}" "${root}")
foreach(binary "${root}/usr/${LIBDIR}/libface_fit.so.${VERSION}" "${root}/usr/bin/face-fit")
  run(readelf -S -W "${binary}")
  if(run_output MATCHES "\\.debug_info" OR run_output MATCHES " \\.symtab ")
    message(FATAL_ERROR "${binary} is packaged with debug information or symbols")
  endif()
endforeach()

# The unpacked tree as a non-system prefix: the CMake package is relocatable, pkg-config is
# told the prefix, and the programs find the library through LD_LIBRARY_PATH.
set(ENV{LD_LIBRARY_PATH} "")
set(cmake_build "${WORK_DIR}/cmake_consumer")
run("${CMAKE_COMMAND}" -S "${SOURCE_DIR}/cmake_consumer" -B "${cmake_build}" -G "${GENERATOR}"
    "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_PREFIX_PATH=${root}/usr"
    "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF" "-DFACE_FIT_EXPECTED_VERSION=${VERSION}"
    "-DCMAKE_BUILD_TYPE=Release")
run("${CMAKE_COMMAND}" --build "${cmake_build}")
run("${cmake_build}/consumer" "${VERSION}" "${LANDMARKS}" 512 512)
message(STATUS "find_package consumer of the package: ${run_output}")

set(ENV{PKG_CONFIG_PATH} "${root}/usr/${LIBDIR}/pkgconfig")
set(ENV{PKG_CONFIG_LIBDIR} "${root}/usr/${LIBDIR}/pkgconfig")
run("${PKG_CONFIG}" "--define-variable=prefix=${root}/usr" --cflags --libs face_fit)
separate_arguments(flags UNIX_COMMAND "${run_output}")
run("${C_COMPILER}" -std=c99 -Wall -Wextra -Werror "${SOURCE_DIR}/consumer.c"
    -o "${WORK_DIR}/pkg_config_consumer" ${flags} -lm)
run("${CMAKE_COMMAND}" -E env "LD_LIBRARY_PATH=${root}/usr/${LIBDIR}"
    "${WORK_DIR}/pkg_config_consumer" "${VERSION}" "${LANDMARKS}" 512 512)
message(STATUS "pkg-config consumer of the package: ${run_output}")

# The tools find the library beside them through their RPATH ($ORIGIN/../lib).
run("${root}/usr/bin/face-fit" "${LANDMARKS}" --size 512x512)
if(NOT run_output MATCHES "\"quality\":")
  message(FATAL_ERROR "the packaged face-fit wrote: ${run_output}")
endif()
message(STATUS "packaged face-fit: ${VERSION} runs")
