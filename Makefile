# Convenience targets over CMake. `make test` and `make demo` work on a fresh Debian machine:
# they install what is missing, configure, build and run.

BUILD      ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=

# Every Debian package the project uses, in one place.
PACKAGES := build-essential cmake pkg-config libeigen3-dev \
            libgtest-dev libgmock-dev libbenchmark-dev \
            clang libclang-rt-14-dev \
            python3 python3-numpy \
            libdlib-dev libdlib-data libopencv-dev

SUDO := $(if $(filter 0,$(shell id -u)),,sudo)

.PHONY: deps configure build test demo bench clean

deps:
	@missing=$$(for p in $(PACKAGES); do \
	    dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; \
	  done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  $(SUDO) apt-get update -q && \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $$missing; \
	fi

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j$(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

demo: build
	$(BUILD)/examples/fit_demo $(BUILD)/src/libface_fit.so examples/data/astronaut_f0.pts 512 512
	@if [ -x $(BUILD)/apps/face-fit-dlib ]; then \
	  echo "face-fit-dlib on examples/data/astronaut.png (dlib's detector and 68-point predictor):"; \
	  $(BUILD)/apps/face-fit-dlib --output $(BUILD)/demo/astronaut.jsonl \
	    --annotate-dir $(BUILD)/demo examples/data/astronaut.png && \
	  echo "JSON lines: $(BUILD)/demo/astronaut.jsonl"; \
	else \
	  echo "face-fit-dlib was not built (dlib not found: install libdlib-dev libdlib-data)"; \
	fi

clean:
	rm -rf $(BUILD)
