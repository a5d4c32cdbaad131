# The two commands of the project:
#   make test  - install what is missing, build and run the whole suite on the host
#                (sanitizers on) and on the ARM target ABI (under qemu-arm)
#   make run   - the station on the simulated board with a demo project
#   make fuzz  - every fuzz target for FUZZ_SECONDS each (or FUZZ_RUNS inputs), FUZZ_WORKERS
#                processes at once
#                (make test runs them briefly)
#   make bench - the benchmark table, each figure beside its target
#   make package - the Debian packages (host tools, development package, the board's station)
#                in build/host-release/packages (make test builds and checks them)
SHELL := /bin/bash
PACKAGES := cmake ninja-build g++ libgtest-dev libgmock-dev googletest libbenchmark-dev \
            g++-arm-linux-gnueabi qemu-user-static libcli11-dev nlohmann-json3-dev clang \
            libclang-rt-14-dev libcpp-httplib-dev libpng-dev pkg-config console-setup-linux \
            chromium nodejs valgrind python3 libssl-dev libusb-1.0-0-dev umockdev libumockdev-dev \
            libsqlite3-dev libpq-dev uuid-dev postgresql help2man dpkg-dev
JOBS ?= $(shell nproc)

.PHONY: test run bench deps layers host arm host-test arm-test fuzz fuzz-build fuzz-smoke clean \
        package package-test

test: deps layers host-test arm-test fuzz-smoke package-test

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
	@# Debian's nodejs comes without npm; some other builds of nodejs bring their own.
	@command -v npm >/dev/null || { [ "$$(id -u)" = 0 ] && \
	  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq npm >/dev/null; } || \
	  { echo "npm is missing: install it (as root: make deps)"; exit 1; }
	@# The browser test's driver (no browser download: it drives Debian's chromium).
	@[ tests/web/node_modules/.package-lock.json -nt tests/web/package-lock.json ] || \
	  (cd tests/web && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
	@# The charting library built into the report page and the front panel.
	@[ tools/results/web/node_modules/.package-lock.json -nt tools/results/web/package-lock.json ] || \
	  (cd tools/results/web && npm ci --no-audit --no-fund --loglevel=error)

# The layer rules first: a wrong-way include is named with its file, line and rule before
# the compiler stops at it (the suite runs the same check again).
layers:
	tools/check_layers.sh

host-test: deps layers
	cmake --preset host-debug >/dev/null
	cmake --build --preset host-debug -j $(JOBS)
	ctest --preset host-debug -j $(JOBS)

arm-test: deps layers
	cmake --preset arm >/dev/null
	cmake --build --preset arm -j $(JOBS)
	ctest --preset arm -j $(JOBS)

# The fuzz targets (clang, libFuzzer, ASan + UBSan): `make fuzz` runs each for FUZZ_SECONDS,
# `make test` for a few seconds on its seeds.
FUZZ_SECONDS ?= 300
FUZZ_WORKERS ?= 1
FUZZ_RUNS ?=
FUZZ_TARGETS ?=
FUZZ_SMOKE_SECONDS ?= 3
fuzz-build: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS) --target fuzz_all

fuzz: fuzz-build
	FUZZ_FLAGS=-detect_leaks=0 FUZZ_RUNS=$(FUZZ_RUNS) FUZZ_TARGETS="$(FUZZ_TARGETS)" \
		tools/run_fuzzers.sh build/fuzz $(FUZZ_SECONDS) $(FUZZ_WORKERS)

fuzz-smoke: fuzz-build
	tools/run_fuzzers.sh build/fuzz $(FUZZ_SMOKE_SECONDS)

# The benchmark table: each figure measured side by side in one run, with its target.
bench: deps
	cmake --preset host-release >/dev/null
	cmake --build --preset host-release -j $(JOBS) --target station_bench version_round_trip \
	    product_bench web_panel_load results_bench station-sim stationctl patgen usb_station_double
	cmake --preset arm >/dev/null
	cmake --build --preset arm -j $(JOBS) --target station station-nogc
	tools/bench_report.py build/host-release build/arm

# The demo station: station-sim in real time on a station root below build/run, with the
# USB endpoints as sockets (where stationctl looks by default), the serial line as a pty,
# the operator's control socket and the front panel for a browser on WEB (loopback).
RUN_DIR := build/run
WEB ?= 127.0.0.1:8080
# PROGRAM picks the product (a folder of products/ or examples/, or panelprog, the default):
# each product has its own station-sim in the same build, so none overwrites another.
RUN_BIN := build/host-release/tools
PROGRAM ?= panelprog
RUN_SIM := $(if $(filter panelprog,$(PROGRAM)),station-sim,station-sim-$(PROGRAM))
# MODEL: options of the program's board models, blank-separated, each passed as --model
# (MODEL="panel=dim meter=late"); SEED: their seed. panelprog runs a production lot (a module
# of its own per run, lot=on) unless MODEL says otherwise; its limits file goes into the
# demo project, where stationctl datalog finds it.
MODEL ?=
SEED ?=
RUN_MODELS := $(if $(filter panelprog,$(PROGRAM)),$(if $(filter lot=%,$(MODEL)),,--model lot=on)) \
    $(foreach m,$(MODEL),--model $(m)) $(if $(SEED),--model seed=$(SEED))
RUN_LIMITS := $(if $(filter panelprog,$(PROGRAM)),build/host-release/panelprog/limits.csv)
run: deps
	@case "$(PROGRAM)" in panelprog|example) ;; *) [ -f products/$(PROGRAM)/CMakeLists.txt ] || \
	  { echo "make run: no product '$(PROGRAM)': pick one of panelprog example $$(ls products | \
	    grep -v CMakeLists.txt | tr '\n' ' ')(tools/new-product makes one)"; exit 1; } ;; esac
	cmake --preset host-release >/dev/null
	cmake --build --preset host-release -j $(JOBS) --target $(RUN_SIM) stationctl patgen vqsnotify \
	    $(if $(RUN_LIMITS),panelprog_limits_file)
	DEMO_LIMITS=$(RUN_LIMITS) tools/station-sim/demo_root.sh $(RUN_DIR) $(RUN_BIN)/patgen/patgen \
	    $(RUN_BIN)/station-sim/$(RUN_SIM) $(RUN_BIN)/stationctl/stationctl \
	    $(RUN_BIN)/vqsnotify/vqsnotify $(WEB)
	$(RUN_BIN)/station-sim/$(RUN_SIM) --root $(RUN_DIR)/root \
	    --usb-socket $(RUN_DIR)/usb0.sock --usb-data-socket $(RUN_DIR)/usb1.sock \
	    --pty-link $(RUN_DIR)/ttyS1 --control $(RUN_DIR)/operator.sock \
	    --web $(WEB) --fpga-id 332005007,1234 --banner $(RUN_DIR)/howto.txt $(RUN_MODELS) \
	    $(if $(RUN_LIMITS),--limits $(RUN_DIR)/root/usr/projects/Demo/limits.csv)

# The Debian packages: the ARM build first, whose station and archives the host-release build's
# cpack run takes too.
package: deps
	cmake --preset arm >/dev/null
	cmake --build --preset arm -j $(JOBS)
	cmake --preset host-release -DSTATION_PACKAGE_ARM_BUILD=$(CURDIR)/build/arm >/dev/null
	cmake --build --preset host-release -j $(JOBS)
	rm -rf build/host-release/packages
	cd build/host-release && cpack -C Release >/dev/null
	@ls build/host-release/packages/*.deb

# The packages as their users get them: unpacked, run, and a product built against them.
package-test: package
	tests/package/package_test.sh build/host-release/packages

clean:
	rm -rf build
