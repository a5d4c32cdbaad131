# The two commands of the project:
#   make test  - install what is missing, build and run the whole suite on the host
#                (sanitizers on) and on the ARM target ABI (under qemu-arm)
#   make run   - the station on the simulated board with a demo project
SHELL := /bin/bash
PACKAGES := cmake ninja-build g++ libgtest-dev libgmock-dev googletest libbenchmark-dev \
            g++-arm-linux-gnueabi qemu-user-static libcli11-dev
JOBS ?= $(shell nproc)

.PHONY: test run deps host arm host-test arm-test clean

test: deps host-test arm-test

deps:
	@missing=$$(for p in $(PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing:" $$missing; \
	    apt-get update -qq >/dev/null 2>&1 || true; \
	    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing >/dev/null || exit 1; \
	  else \
	    echo "Missing packages:" $$missing; echo "Install them (as root: make deps) and retry."; exit 1; \
	  fi; \
	fi

host-test: deps
	cmake --preset host-debug >/dev/null
	cmake --build --preset host-debug -j $(JOBS)
	ctest --preset host-debug -j $(JOBS)

arm-test: deps
	cmake --preset arm >/dev/null
	cmake --build --preset arm -j $(JOBS)
	ctest --preset arm -j $(JOBS)

run:
	@echo "make run: the station on the simulated board arrives with the station's entry point."

clean:
	rm -rf build
