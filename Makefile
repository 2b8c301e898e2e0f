# Thin layer over CMake. Every target first installs the Debian packages that are missing.

BUILD_DIR      := build
ASAN_BUILD_DIR := build-asan
JOBS           ?= $(shell nproc)
CMAKE_FLAGS    ?=

.PHONY: all deps configure program build build-asan run server test test-asan bench fuzz \
  thread-safety clean

all: build

deps:
	@bash scripts/install-deps.sh

# Whether the build folder also holds the tests and the benchmark (see KELVANE_TESTS).
TESTS ?= ON

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DKELVANE_TESTS=$(TESTS) $(CMAKE_FLAGS) >/dev/null

# The program alone, without the tests and the benchmark: all that run and server need.
program: TESTS = OFF
program: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target kelvane

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

build-asan: deps
	@cmake -S . -B $(ASAN_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELVANE_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(ASAN_BUILD_DIR) -j $(JOBS)

# Starts the interactive shell in the current directory (data lives in ./databases).
run: program
	@./$(BUILD_DIR)/kelvane

# Starts the query server on port 4444 (override with PORT=...).
PORT ?= 4444
server: program
	@./$(BUILD_DIR)/kelvane -server -port $(PORT)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 300

test-asan: build-asan
	@cd $(ASAN_BUILD_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 600

# Generates BENCH_ROWS users (and ten times as many orders) under build/bench-data, runs every
# workload on Kelvane and on SQLite and prints one table. BENCH_SERVER_SECONDS bounds the server
# measurements (see bench/README.md).
BENCH_ROWS ?= 1000000
bench: build
	@BENCH_ROWS=$(BENCH_ROWS) ./$(BUILD_DIR)/kelvane_bench

# Builds the libFuzzer targets under fuzz/ with clang-19 (in build-fuzz/) and runs each for
# FUZZ_SECONDS seconds; a crash stops with a non-zero status (see scripts/run-fuzzers.sh).
FUZZ_SECONDS ?= 60
fuzz: deps
	@FUZZ_SECONDS=$(FUZZ_SECONDS) JOBS=$(JOBS) bash scripts/run-fuzzers.sh

# Checks the lock contracts: compiles every source file of the program with clang-19's
# thread-safety analysis (syntax only, JOBS files at a time, configured in build-tsa/); a lock
# fault stops with a non-zero status (see scripts/check-thread-safety.sh).
thread-safety: deps
	@JOBS=$(JOBS) bash scripts/check-thread-safety.sh

clean:
	rm -rf $(BUILD_DIR) $(ASAN_BUILD_DIR) build-fuzz build-tsa
