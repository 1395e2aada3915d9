# cmake -P script behind the install_and_consume test: installs the library's components of
# BUILD_DIR into a fresh prefix, checks what landed there (stripped binaries among it), then
# builds and runs the consumer through the CMake package (installed, with an RPATH) and
# through pkg-config (without one: run with LD_LIBRARY_PATH), as the README shows.

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${cmd}\n${out}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# Stops unless the ELF file has neither debug information nor a symbol table.
function(expect_stripped path)
  execute_process(COMMAND readelf -S -W "${path}" RESULT_VARIABLE rc OUTPUT_VARIABLE sections)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "readelf -S ${path} failed")
  endif()
  if(sections MATCHES "\\.debug_info" OR sections MATCHES " \\.symtab ")
    message(FATAL_ERROR "${path} is installed with debug information or symbols")
  endif()
endfunction()

function(expect condition message)
  if(NOT ${condition})
    message(FATAL_ERROR "${message}")
  endif()
endfunction()

set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

set(config_args)
if(CONFIG)
  set(config_args --config "${CONFIG}")
endif()
# The library's own components only: the test is about the package, not the tools.
foreach(component runtime development)
  run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}" ${config_args}
      --component ${component})
endforeach()

# The public header and nothing else from include/.
file(GLOB_RECURSE headers RELATIVE "${prefix}/${INCLUDEDIR}" "${prefix}/${INCLUDEDIR}/*")
if(NOT headers STREQUAL "face_fit/face_fit.h")
  message(FATAL_ERROR "installed headers: '${headers}', expected only face_fit/face_fit.h")
endif()

# The versioned library, its SONAME link and the development link; no static archive.
set(lib "${prefix}/${LIBDIR}")
expect("EXISTS;${lib}/libface_fit.so.${VERSION}" "libface_fit.so.${VERSION} not installed")
foreach(link libface_fit.so.${VERSION_MAJOR} libface_fit.so)
  expect("IS_SYMLINK;${lib}/${link}" "${link} is not installed as a symbolic link")
endforeach()
expect_stripped("${lib}/libface_fit.so.${VERSION}")
file(GLOB_RECURSE archives "${prefix}/*.a")
if(archives)
  message(FATAL_ERROR "static archives installed: ${archives}")
endif()

foreach(f face_fit-config.cmake face_fit-config-version.cmake face_fit-targets.cmake)
  expect("EXISTS;${lib}/cmake/face_fit/${f}" "${f} not installed")
endforeach()
expect("EXISTS;${lib}/pkgconfig/face_fit.pc" "face_fit.pc not installed")

# The licence beside the library.
set(license "${prefix}/${DOCDIR}/LICENSE")
expect("EXISTS;${license}" "LICENSE not installed in ${DOCDIR}")
file(READ "${license}" license_text)
expect("license_text;MATCHES;^MIT License" "the installed LICENSE is not the MIT licence")

# Consumer 1: find_package(face_fit VERSION) and the imported target.
set(cmake_build "${WORK_DIR}/cmake_consumer")
run("${CMAKE_COMMAND}" -S "${SOURCE_DIR}/cmake_consumer" -B "${cmake_build}" -G "${GENERATOR}"
    "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_PREFIX_PATH=${prefix}"
    "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF" "-DFACE_FIT_EXPECTED_VERSION=${VERSION}"
    "-DCMAKE_BUILD_TYPE=Release")
run("${CMAKE_COMMAND}" --build "${cmake_build}")
run("${cmake_build}/consumer" "${VERSION}" "${LANDMARKS}" 512 512)
message(STATUS "find_package consumer: ${run_output}")
# Installed elsewhere, it still finds the library, through INSTALL_RPATH_USE_LINK_PATH.
set(ENV{LD_LIBRARY_PATH} "")
run("${CMAKE_COMMAND}" --install "${cmake_build}" --prefix "${WORK_DIR}/consumer_prefix")
run("${WORK_DIR}/consumer_prefix/bin/consumer" "${VERSION}" "${LANDMARKS}" 512 512)
message(STATUS "installed find_package consumer: ${run_output}")

# Consumer 2: a plain compiler command line fed by pkg-config.
find_program(PKG_CONFIG NAMES pkg-config pkgconf REQUIRED)
set(ENV{PKG_CONFIG_PATH} "${lib}/pkgconfig")
set(ENV{PKG_CONFIG_LIBDIR} "${lib}/pkgconfig")
run("${PKG_CONFIG}" --modversion face_fit)
string(STRIP "${run_output}" modversion)
expect("modversion;STREQUAL;${VERSION}" "pkg-config reports version '${modversion}'")
run("${PKG_CONFIG}" --cflags face_fit)
separate_arguments(cflags UNIX_COMMAND "${run_output}")
run("${PKG_CONFIG}" --libs face_fit)
separate_arguments(libs UNIX_COMMAND "${run_output}")
run("${PKG_CONFIG}" --variable=libdir face_fit)
string(STRIP "${run_output}" pc_libdir)
file(REAL_PATH "${pc_libdir}" pc_libdir)
file(REAL_PATH "${lib}" real_lib)
expect("pc_libdir;STREQUAL;${real_lib}" "pkg-config libdir is ${pc_libdir}, expected ${lib}")
set(pc_consumer "${WORK_DIR}/pkg_config_consumer")
run("${C_COMPILER}" -std=c99 -Wall -Wextra -Werror ${cflags} "${SOURCE_DIR}/consumer.c"
    -o "${pc_consumer}" ${libs} "-Wl,-rpath,${pc_libdir}" -lm)
run("${pc_consumer}" "${VERSION}" "${LANDMARKS}" 512 512)
message(STATUS "pkg-config consumer with an RPATH: ${run_output}")
# Without an RPATH the loader needs LD_LIBRARY_PATH (or ldconfig) to find the library.
set(plain_consumer "${WORK_DIR}/pkg_config_consumer_plain")
run("${C_COMPILER}" -std=c99 -Wall -Wextra -Werror ${cflags} "${SOURCE_DIR}/consumer.c"
    -o "${plain_consumer}" ${libs} -lm)
execute_process(COMMAND ldconfig -p OUTPUT_VARIABLE known ERROR_QUIET)
if(NOT known MATCHES "libface_fit\\.so\\.${VERSION_MAJOR} ")  # none installed system-wide
  execute_process(COMMAND "${plain_consumer}" "${VERSION}" "${LANDMARKS}" 512 512
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(rc EQUAL 0)
    message(FATAL_ERROR "a consumer without RPATH ran without LD_LIBRARY_PATH")
  endif()
endif()
run("${CMAKE_COMMAND}" -E env "LD_LIBRARY_PATH=${pc_libdir}"
    "${plain_consumer}" "${VERSION}" "${LANDMARKS}" 512 512)
message(STATUS "pkg-config consumer with LD_LIBRARY_PATH: ${run_output}")
