# Convenience targets over CMake. `make test` and `make demo` work on a fresh Debian machine:
# they install what is missing, configure, build and run.

BUILD      ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=

# Every Debian package the project uses, in layers: each target installs only the layers it
# needs (see the deps-* targets below), `make deps` installs them all.
DEMO_PACKAGES  := build-essential cmake pkg-config libeigen3-dev \
                  libdlib-dev libdlib-data libblas-dev liblapack-dev libjpeg-dev libpng-dev \
                  zlib1g-dev libcli11-dev libopencv-videoio-dev libopencv-imgproc-dev \
                  libopencv-dev
TEST_PACKAGES  := libgtest-dev libgmock-dev python3 python3-numpy libopencv-dev \
                  python3-venv python3-setuptools python3-wheel python3-pip \
                  python3-matplotlib python3-distributed python3-opencv
BENCH_PACKAGES := libbenchmark-dev libopencv-dev
# The video benchmark's footage (Megamind.avi) and the copy it writes at twice the size.
VIDEO_BENCH_PACKAGES := opencv-doc python3-opencv
SAN_PACKAGES   := clang libclang-rt-14-dev
DOCS_PACKAGES  := doxygen python3
# What building the library alone takes (the fuzzer and the benchmarks need no more of DEMO).
CORE_PACKAGES  := build-essential cmake libeigen3-dev
PACKAGES := $(DEMO_PACKAGES) $(TEST_PACKAGES) $(BENCH_PACKAGES) $(VIDEO_BENCH_PACKAGES) \
            $(SAN_PACKAGES) $(DOCS_PACKAGES)

SUDO := $(if $(filter 0,$(shell id -u)),,sudo)

.PHONY: deps deps-demo deps-test deps-bench deps-fuzz deps-docs configure build test demo bench-build \
        bench bench-video bench-sequence eval eval-real clean sanitize asan tsan fuzz docs dist-build install package

# Installs whichever of the given packages are missing, with apt-get (through sudo when not
# root); nothing is fetched when all are there. Recommended packages are left out: what a
# target needs is named in its layers (they would add about 200 packages to `make test`).
define install_missing
	@missing=$$(for p in $(sort $(1)); do \
	    dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; \
	  done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  $(SUDO) apt-get update -q && \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive \
	    apt-get install -y -q --no-install-recommends $$missing; \
	fi
endef

deps:
	$(call install_missing,$(PACKAGES))
deps-demo:
	$(call install_missing,$(DEMO_PACKAGES))
deps-test:
	$(call install_missing,$(DEMO_PACKAGES) $(TEST_PACKAGES))
deps-bench:
	$(call install_missing,$(CORE_PACKAGES) $(BENCH_PACKAGES))
deps-fuzz:
	$(call install_missing,$(CORE_PACKAGES) $(SAN_PACKAGES))
deps-docs:
	$(call install_missing,$(DOCS_PACKAGES))

# The developer's tree: library, tools, hosts and every test (the benchmarks have their own
# Release tree, `make bench`).
configure: deps-test
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	  -DFACE_FIT_BUILD_TESTS=ON -DFACE_FIT_BUILD_BENCH=OFF $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j$(JOBS)

# CTEST_ARGS selects, e.g. CTEST_ARGS='-LE python_package' leaves out the wheel-and-venv check.
test: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS) $(CTEST_ARGS)

# Only what the demo runs (the library, fit_demo, face-fit and face-fit-dlib: the CMake target
# face_fit_demo). A new build folder is configured without tests and benchmarks, so neither
# GoogleTest nor Google Benchmark is needed; a folder that `make test` configured keeps its
# tests, and `make test` after `make demo` turns them on. The build's output goes to
# $(DEMO_LOG): the terminal gets one line per target built, or the whole output when the
# build fails. The pictures go to $(BUILD)/demo.
DEMO_CONFIG = $(if $(wildcard $(BUILD)/CMakeCache.txt),, \
                -DFACE_FIT_BUILD_TESTS=OFF -DFACE_FIT_BUILD_BENCH=OFF)
DEMO_LOG = $(BUILD)/demo-build.log
QUIETLY := sh cmake/run_quietly.sh
demo: deps-demo
	@rm -f $(DEMO_LOG)
	@echo "Configuring $(BUILD) ($(BUILD_TYPE)); full output in $(DEMO_LOG)"
	@$(QUIETLY) $(DEMO_LOG) cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(DEMO_CONFIG) $(CMAKE_ARGS)
	@grep '^-- face_fit:' $(DEMO_LOG) | sed 's/^-- /  /' || true
	@echo "Building the library, fit_demo, face-fit and face-fit-dlib:"
	@$(QUIETLY) $(DEMO_LOG) cmake --build $(BUILD) -j$(JOBS) --target face_fit_demo
	@mkdir -p $(BUILD)/demo
	@echo
	@echo "1. fit(), the original fit (the same numbers in every version), on the 68 landmarks of examples/data/astronaut_f0.pts: the head's rotation relative to the line of sight (scaled orthographic camera; 60 landmarks, no weights):"
	@$(BUILD)/examples/fit_demo $(BUILD)/src/libface_fit.so examples/data/astronaut_f0.pts 512 512
	@echo
	@if [ -x $(BUILD)/apps/face-fit-dlib ]; then \
	  echo "2. face-fit-dlib on examples/data/astronaut.png: dlib's detector and 68-point predictor, then the full fit (all 68 landmarks, robust weights): its line-of-sight angles, then the camera-frame pose (a pinhole camera looking up at a face above the image centre, hence the larger pitch) and distance:"; \
	  $(BUILD)/apps/face-fit-dlib --overwrite --output $(BUILD)/demo/astronaut.jsonl \
	    --annotate-dir $(BUILD)/demo examples/data/astronaut.png && \
	  echo "JSON lines: $(BUILD)/demo/astronaut.jsonl"; \
	else \
	  echo "2. face-fit-dlib was not built (dlib or OpenCV not found: install libdlib-dev libdlib-data libopencv-dev)"; \
	fi

# A Release build of the library and the tools for installing and packaging, without tests.
DIST_BUILD ?= build-dist
PREFIX     ?= /usr/local
dist-build: deps-demo
	cmake -S . -B $(DIST_BUILD) -DCMAKE_BUILD_TYPE=Release -DFACE_FIT_BUILD_TESTS=OFF \
	  -DFACE_FIT_BUILD_BENCH=OFF -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_ARGS)
	cmake --build $(DIST_BUILD) -j$(JOBS)

# Installs the library, its header, CMake and pkg-config files and the two tools into
# PREFIX (DESTDIR is honoured), stripped. Run ldconfig after installing into a system folder.
install: dist-build
	DESTDIR=$(DESTDIR) cmake --install $(DIST_BUILD) --prefix $(PREFIX) --strip
	DESTDIR=$(DESTDIR) cmake --install $(DIST_BUILD) --prefix $(PREFIX) --strip --component tools

# Debian packages in $(DIST_BUILD)/packages: face-fit (library, header, CMake and pkg-config
# files) and face-fit-tools (face-fit, face-fit-dlib). Install with apt-get install ./FILE.deb.
package: dist-build
	cd $(DIST_BUILD) && cpack -G DEB -B packages
	@ls -l $(DIST_BUILD)/packages/*.deb

# The benchmarks in a Release build of their own: fit and its parts next to cv::solvePnP on
# the same frames, then a table of ratios (median of BENCH_REPS runs of each case).
BENCH_BUILD ?= build-release
BENCH_REPS  ?= 3
# bench-build only builds them (CI does, so that they keep compiling).
bench-build: deps-bench
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DFACE_FIT_BUILD_BENCH=ON \
	  -DFACE_FIT_BUILD_TESTS=OFF -DFACE_FIT_BUILD_APPS=OFF $(CMAKE_ARGS)
	cmake --build $(BENCH_BUILD) -j$(JOBS) --target face_fit_bench camera_bench activations_bench \
	  face_fit_threads

bench: bench-build
	$(BENCH_BUILD)/bench/face_fit_bench --benchmark_color=false --benchmark_min_time=0.2 \
	  --benchmark_repetitions=$(BENCH_REPS) --benchmark_report_aggregates_only=true
	$(BENCH_BUILD)/bench/camera_bench --benchmark_color=false --benchmark_min_time=0.2 \
	  --benchmark_repetitions=$(BENCH_REPS) --benchmark_report_aggregates_only=true
	$(BENCH_BUILD)/bench/activations_bench --benchmark_color=false --benchmark_min_time=0.2 \
	  --benchmark_repetitions=$(BENCH_REPS) --benchmark_report_aggregates_only=true
	$(BENCH_BUILD)/bench/face_fit_threads

# face-fit-dlib on real footage in a Release build of its own: frames per second with one
# thread and the detector on every frame, the tracker, the pipeline and both, the pose
# difference to detecting every frame next to the 1-px box floor, on Megamind.avi and a
# copy at twice the size and twice the length (bench/video_speed.py; a few minutes).
VIDEO_BENCH_BUILD ?= build-video-bench
VIDEO_BENCH_CLIP  ?= /usr/share/doc/opencv-doc/examples/data/Megamind.avi
bench-video:
	$(call install_missing,$(DEMO_PACKAGES) $(VIDEO_BENCH_PACKAGES))
	cmake -S . -B $(VIDEO_BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DFACE_FIT_BUILD_TESTS=OFF \
	  -DFACE_FIT_BUILD_BENCH=OFF $(CMAKE_ARGS)
	cmake --build $(VIDEO_BENCH_BUILD) -j$(JOBS) --target face_fit_dlib
	/usr/bin/python3 bench/video_speed.py $(VIDEO_BENCH_BUILD)/apps/face-fit-dlib \
	  $(VIDEO_BENCH_CLIP) --scale 2 --repeat 2

# The full fit on a real video's detections, alone: face-fit-dlib (detector on every frame)
# writes the faces' landmarks of VIDEO_BENCH_CLIP as CSV once, then face_fit_threads fits
# them as the video's sequence (a handle per track) on 1-16 threads: frames/s per core.
SEQUENCE_CSV ?= $(BENCH_BUILD)/sequence_records.csv
bench-sequence: bench-build
	$(call install_missing,$(DEMO_PACKAGES) $(VIDEO_BENCH_PACKAGES))
	cmake -S . -B $(VIDEO_BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DFACE_FIT_BUILD_TESTS=OFF \
	  -DFACE_FIT_BUILD_BENCH=OFF $(CMAKE_ARGS)
	cmake --build $(VIDEO_BENCH_BUILD) -j$(JOBS) --target face_fit_dlib
	$(VIDEO_BENCH_BUILD)/apps/face-fit-dlib $(VIDEO_BENCH_CLIP) --detect-every 1 --no-progress \
	  --format csv -o $(SEQUENCE_CSV)
	$(BENCH_BUILD)/bench/face_fit_threads 1 $(SEQUENCE_CSV)

# How the activations follow real faces: Megamind.avi through face-fit-dlib and the real
# landmark sets of tests/data/landmarks through face-fit (one fit each, --reset), as JSON
# records in REAL_RECORDS, then eval/activations_real.py: r of jawOpen against the inner-lip
# gap, eyeBlink against the eyelid gaps, mouthSmile against the mouth width (each over the
# eye distance). Not part of make test.
REAL_RECORDS ?= $(VIDEO_BENCH_BUILD)/activations_real
eval-real:
	$(call install_missing,$(DEMO_PACKAGES) $(VIDEO_BENCH_PACKAGES))
	cmake -S . -B $(VIDEO_BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DFACE_FIT_BUILD_TESTS=OFF \
	  -DFACE_FIT_BUILD_BENCH=OFF $(CMAKE_ARGS)
	cmake --build $(VIDEO_BENCH_BUILD) -j$(JOBS) --target face_fit_dlib face_fit_cli
	mkdir -p $(REAL_RECORDS)
	$(VIDEO_BENCH_BUILD)/apps/face-fit-dlib $(VIDEO_BENCH_CLIP) --no-progress --format json \
	  -o $(REAL_RECORDS)/megamind.jsonl
	$(VIDEO_BENCH_BUILD)/apps/face-fit --reset --format json -o $(REAL_RECORDS)/real_sets.jsonl \
	  tests/data/landmarks/*.json
	/usr/bin/python3 eval/activations_real.py Megamind.avi=$(REAL_RECORDS)/megamind.jsonl \
	  real_sets=$(REAL_RECORDS)/real_sets.jsonl

# The accuracy evaluation in the same Release build: ground-truth sequences, fit and the full
# fit next to a least-squares fit of the mean face and cv::solvePnP; tables on the terminal
# and as Markdown in EVAL_MARKDOWN, pictures of the generator's head surface in EVAL_PICTURES
# (the committed ones are in docs/).
EVAL_BUILD    ?= $(BENCH_BUILD)
EVAL_MARKDOWN ?= $(EVAL_BUILD)/eval/RESULTS.md
EVAL_PICTURES ?= $(EVAL_BUILD)/eval
EVAL_ARGS     ?=
eval: deps-bench
	cmake -S . -B $(EVAL_BUILD) -DCMAKE_BUILD_TYPE=Release -DFACE_FIT_BUILD_BENCH=ON \
	  -DFACE_FIT_BUILD_TESTS=OFF -DFACE_FIT_BUILD_APPS=OFF $(CMAKE_ARGS)
	cmake --build $(EVAL_BUILD) -j$(JOBS) --target face_fit_eval
	$(EVAL_BUILD)/eval/face-fit-eval --markdown $(EVAL_MARKDOWN) --pictures $(EVAL_PICTURES) \
	  $(EVAL_ARGS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD) $(DIST_BUILD) $(VIDEO_BENCH_BUILD)

# ---- Sanitizers and fuzzing (CI runs these after `make test`) ----------------------------
ASAN_BUILD   ?= build-asan
TSAN_BUILD   ?= build-tsan
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60
# Only the library and the tests: the command line, hosts and benchmarks are not rebuilt.
SAN_ARGS := -DFACE_FIT_BUILD_APPS=OFF -DFACE_FIT_BUILD_BENCH=OFF $(CMAKE_ARGS)
ASAN_FLAGS := -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
# The fuzzer leaves out the UBSan checks on every pointer use (alignment, null, object-size,
# vptr, pointer-overflow): through Eigen's inlined code they cost a factor of 20 in speed.
# The test suite runs with all of them.
FUZZ_FLAGS := -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all \
              -fno-sanitize=alignment,null,object-size,vptr,pointer-overflow

sanitize: asan tsan

# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer, Eigen's
# assertions on. Hosts not built with the sanitizers (Python, the install test) are skipped.
# ASan, UBSan and TSan come with g++ (build-essential): the test layer is all they need.
asan: deps-test
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug $(SAN_ARGS) \
	  -DCMAKE_C_FLAGS="-O1 $(ASAN_FLAGS)" -DCMAKE_CXX_FLAGS="-O1 $(ASAN_FLAGS)"
	cmake --build $(ASAN_BUILD) -j$(JOBS)
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=detect_leaks=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j$(JOBS) -E '^(python_|install_)'

# The public-API tests (handles on threads at once) under ThreadSanitizer.
tsan: deps-test
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(SAN_ARGS) \
	  -DCMAKE_C_FLAGS="-fsanitize=thread" -DCMAKE_CXX_FLAGS="-fsanitize=thread"
	cmake --build $(TSAN_BUILD) -j$(JOBS) --target api_tests
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 $(TSAN_BUILD)/tests/api_tests

# The two libFuzzer targets, fit_fuzzer (the fitter) and landmark_fuzzer (the tools' landmark
# readers), each from a temporary copy of its committed corpus, sharing FUZZ_SECONDS: half
# each (the readers get the odd second). An input that fails is written to the build folder.
FUZZ_FIT_SECONDS = $(shell expr $(FUZZ_SECONDS) / 2)
FUZZ_READER_SECONDS = $(shell expr $(FUZZ_SECONDS) - $(FUZZ_SECONDS) / 2)
fuzz: deps-fuzz
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(SAN_ARGS) \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DFACE_FIT_FUZZ=ON \
	  -DFACE_FIT_BUILD_TESTS=OFF -DCMAKE_CXX_FLAGS="$(FUZZ_FLAGS)"
	cmake --build $(FUZZ_BUILD) -j$(JOBS) --target fit_fuzzer landmark_fuzzer
	corpus=$$(mktemp -d) && trap 'rm -rf "$$corpus"' EXIT && cp fuzz/corpus/* "$$corpus"/ && \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 $(FUZZ_BUILD)/fuzz/fit_fuzzer \
	    -artifact_prefix=$(abspath $(FUZZ_BUILD))/ \
	    -max_total_time=$(FUZZ_FIT_SECONDS) -print_final_stats=1 "$$corpus"
	corpus=$$(mktemp -d) && trap 'rm -rf "$$corpus"' EXIT && cp fuzz/landmark_corpus/* "$$corpus"/ && \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 $(FUZZ_BUILD)/fuzz/landmark_fuzzer \
	    -artifact_prefix=$(abspath $(FUZZ_BUILD))/ -max_len=16384 \
	    -max_total_time=$(FUZZ_READER_SECONDS) -print_final_stats=1 "$$corpus"

# ---- Reference documentation -------------------------------------------------------------
# The C reference from the public header (Doxygen; a warning is an error) and the Python
# package's reference (pydoc; a public name without a docstring is an error).
DOCS_DIR ?= $(BUILD)/docs
FACE_FIT_VERSION := $(shell awk '/^project.face_fit VERSION/ {print $$3}' CMakeLists.txt)
docs: deps-docs
	rm -rf $(DOCS_DIR) && mkdir -p $(DOCS_DIR)
	FACE_FIT_VERSION=$(FACE_FIT_VERSION) FACE_FIT_DOCS_DIR=$(abspath $(DOCS_DIR)) doxygen docs/Doxyfile
	/usr/bin/python3 docs/python_reference.py $(DOCS_DIR)/python $(FACE_FIT_VERSION)
	@echo "C reference: $(DOCS_DIR)/html/index.html"
	@echo "Python reference: $(DOCS_DIR)/python/face_fit.html"
