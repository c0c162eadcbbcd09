# Tachline: `make run` builds and starts the server, `make test` runs every test.
# Both install whatever is missing first (Debian packages, npm packages).

SHELL := /bin/bash
.DEFAULT_GOAL := run

BUILD_DIR := build
JOBS ?= $(shell nproc)
SUDO := $(if $(filter 0,$(shell id -u)),,sudo)

BUILD_PACKAGES := cmake ninja-build g++ libboost1.81-dev libcli11-dev nlohmann-json3-dev libqrencode-dev libssl-dev libusrsctp-dev
TEST_PACKAGES := googletest libgtest-dev iproute2 util-linux chromium tmux iputils-ping iperf3 python3 zbar-tools nftables
FUZZ_PACKAGES := clang libclang-rt-14-dev
# Node.js may come from elsewhere with npm inside it; Debian's packages only when it is missing.
NODE_PACKAGES := $(if $(shell command -v node),,nodejs) $(if $(shell command -v npm),,npm)
BENCH_PACKAGES := nginx iperf3 wrk linux-perf time python3
ACCURACY_PACKAGES := iperf3 nftables vde-switch vde-wirefilter iputils-ping iproute2 python3
WINDOWS_PACKAGES := g++-mingw-w64-x86-64-posix
WINE_PACKAGES := wine64

# Installs the named Debian packages that are not installed yet.
define apt_install
	@missing=$$(for p in $(1); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing; \
	fi
endef

.PHONY: run test build deps test-deps bench-deps node-deps fuzz-deps build-test unit-tests cpp-tests
.PHONY: sanitizer-tests asan-tests tsan-tests js-tests browser-tests fuzz-tests bench clean
.PHONY: windows windows-deps windows-tests accuracy accuracy-deps

# One suite at a time, also under `make -j`: the timing and accuracy tests of each suite need
# the machine's cores to themselves (the builds inside each target use every core anyway).
.NOTPARALLEL:

deps:
	$(call apt_install,$(BUILD_PACKAGES))

test-deps: deps
	$(call apt_install,$(TEST_PACKAGES) $(NODE_PACKAGES))

bench-deps: deps
	$(call apt_install,$(BENCH_PACKAGES))

accuracy-deps: deps
	$(call apt_install,$(ACCURACY_PACKAGES))

fuzz-deps: deps
	$(call apt_install,$(FUZZ_PACKAGES))

windows-deps: deps
	$(call apt_install,$(WINDOWS_PACKAGES))

node-deps: test-deps
	@if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then npm ci --no-fund --no-audit; fi

# $(1): build directory name, $(2): extra CMake arguments.
define configure_and_build
	cmake -S . -B $(BUILD_DIR)/$(1) -G Ninja $(2) > /dev/null
	cmake --build $(BUILD_DIR)/$(1) -j $(JOBS)
endef

build: deps
	$(call configure_and_build,release,-DCMAKE_BUILD_TYPE=Release -DTACHLINE_TESTS=OFF)

run: build
	./$(BUILD_DIR)/release/src/server/tachline

# One static tachline.exe for 64-bit Windows, cross-compiled with mingw-w64 (and the client's
# test build beside tachline-client.exe, for its tests under Wine).
windows: windows-deps
	$(call configure_and_build,windows,-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release -DTACHLINE_TESTS=OFF -DTACHLINE_TEST_BUILD=ON)

# The test tree: the server and every C++ test program, in Release, where a warning fails
# the build. Each suite below depends on the build it needs, never on another suite's run,
# so `make test` runs each once.
build-test: test-deps
	$(call configure_and_build,test,-DCMAKE_BUILD_TYPE=Release -DTACHLINE_WERROR=ON)

# The unit tests alone (no sockets, a few seconds); not part of `make test`, which runs them in cpp-tests.
unit-tests: build-test
	cd $(BUILD_DIR)/test && ctest --output-on-failure -j $(JOBS) -LE 'integration|accuracy'

# The unit and integration tests of the Release build, the shaped-link accuracy tests among
# them (label accuracy; only this build has them, each running alone).
cpp-tests: build-test
	cd $(BUILD_DIR)/test && ctest --output-on-failure -j $(JOBS)

asan-tests: test-deps
	$(call configure_and_build,asan,-DCMAKE_BUILD_TYPE=Debug -DTACHLINE_SANITIZE=address)
	cd $(BUILD_DIR)/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

tsan-tests: test-deps
	$(call configure_and_build,tsan,-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTACHLINE_SANITIZE=thread)
	cd $(BUILD_DIR)/tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS)

sanitizer-tests: asan-tests tsan-tests

js-tests: node-deps
	node --test tests/js/

# Independent browser test files side by side, each in namespaces of its own; the ones that
# hold bounds in time or speed alone after them (tests/browser/runner.js).
browser-tests: node-deps build-test
	TACHLINE_BIN=$(CURDIR)/$(BUILD_DIR)/test/src/server/tachline TACHLINE_OUT=$(CURDIR)/$(BUILD_DIR)/browser sh tests/browser/run.sh

# The integration tests of the Linux build, run against tachline.exe under Wine, beside the
# client's against tachline-client.exe (tests/run_suites.sh).
windows-tests: windows build-test
	$(call apt_install,$(WINE_PACKAGES))
	mkdir -p $(BUILD_DIR)/wine-suites
	{ echo "tests/windows/run.sh $(BUILD_DIR)/windows/src/server/tachline.exe $(BUILD_DIR)/test/tests/server/integration $(BUILD_DIR)/wine"; \
	  echo "tests/windows/client.sh $(BUILD_DIR)/windows/src/client/tachline-client.exe $(BUILD_DIR)/test/tests/client/integration $(BUILD_DIR)/wine-client"; \
	} > $(BUILD_DIR)/wine-suites/suites.txt
	tests/run_suites.sh $(BUILD_DIR)/wine-suites $(BUILD_DIR)/wine-suites/suites.txt

# The libFuzzer targets of tests/fuzz/, built with clang; FUZZ_SECONDS in all, split between them.
FUZZ_SECONDS ?= 60
fuzz-tests: fuzz-deps
	$(call configure_and_build,fuzz,-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DTACHLINE_FUZZ=ON -DTACHLINE_TESTS=OFF)
	tests/fuzz/run.sh $(BUILD_DIR)/fuzz/tests/fuzz $(FUZZ_SECONDS) $(BUILD_DIR)/fuzz/findings

test: cpp-tests sanitizer-tests js-tests browser-tests windows-tests fuzz-tests

bench: bench-deps
	$(call configure_and_build,release,-DCMAKE_BUILD_TYPE=Release -DTACHLINE_TESTS=OFF -DTACHLINE_BENCH=ON)
	bench/run.sh $(CURDIR)/$(BUILD_DIR)/release/src/server/tachline $(CURDIR)/$(BUILD_DIR)/release/bench/tachline_loadgen

# tachline-client and the page against iperf3 on shaped links (loss, delay, deep queues):
# a measurement, not a test. CELLS, ROUNDS, DURATION, STREAMS, PAGE=1: see bench/accuracy.sh.
accuracy: accuracy-deps
	$(call configure_and_build,release,-DCMAKE_BUILD_TYPE=Release -DTACHLINE_TESTS=OFF)
	$(if $(filter 1,$(PAGE)),$(MAKE) node-deps)
	bench/accuracy.sh $(CURDIR)/$(BUILD_DIR)/release/src/server/tachline $(CURDIR)/$(BUILD_DIR)/release/src/client/tachline-client

clean:
	rm -rf $(BUILD_DIR)

include platforms.mk
