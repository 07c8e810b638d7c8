# make run ARGS="..."   install what building needs, build quarn, run it
# make test             also install the test packages, build everything, run the suite
# make bench            install the benchmark packages and build the benchmarks (build-bench/)
# make install          install quarn under PREFIX (default /usr/local)
# make test-sanitize    the suite under AddressSanitizer and UBSan (build-asan/)
# make fuzz             libFuzzer targets with clang-16 for FUZZ_SECONDS each (build-fuzz/)
# make test-ci          what CI checks after `make test`: short fuzz runs and the
#                       library, extraction and scrape tests under the sanitizers
BUILD ?= build
BENCH_BUILD ?= build-bench
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release

.PHONY: deps deps-test deps-bench configure build run test bench install clean fuzz test-sanitize \
  test-ci

deps:
	@bash scripts/install-deps

deps-test:
	@bash scripts/install-deps --test

deps-bench:
	@bash scripts/install-deps --bench

# A build folder made for running leaves the tests and benchmarks out; `make
# test` turns the tests on in the same folder, so both stay incremental.
configure: deps
	@test -f $(BUILD)/CMakeCache.txt || \
	  cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) -DQUARN_TESTS=OFF -DQUARN_BENCH=OFF >/dev/null

# Only the executable and what it depends on.
build: configure
	@cmake --build $(BUILD) -j $(JOBS) --target quarn

run: build
	@./$(BUILD)/quarn $(ARGS)

test: deps-test
	@if [ ! -f $(BUILD)/CMakeCache.txt ]; then \
	  cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) -DQUARN_TESTS=ON -DQUARN_BENCH=OFF >/dev/null; \
	elif ! grep -q '^QUARN_TESTS:BOOL=ON$$' $(BUILD)/CMakeCache.txt; then \
	  cmake -S . -B $(BUILD) -DQUARN_TESTS=ON >/dev/null; \
	fi
	@cmake --build $(BUILD) -j $(JOBS)
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench: deps-bench
	@test -f $(BENCH_BUILD)/CMakeCache.txt || \
	  cmake -S . -B $(BENCH_BUILD) -G Ninja $(CMAKE_FLAGS) -DQUARN_BENCH=ON -DQUARN_TESTS=OFF >/dev/null
	@cmake --build $(BENCH_BUILD) -j $(JOBS)
	@echo "benchmarks built in $(BENCH_BUILD)/bench; see bench/README.md for their commands"

install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(BENCH_BUILD) $(FUZZ_BUILD) $(SANITIZE_BUILD) $(CI_BUILD)

# make fuzz [FUZZ_SECONDS=60 FUZZ_JOBS=2 FUZZ_TARGETS="json url"]
#   builds the fuzz targets with clang-16 and libFuzzer (ASan, UBSan) in
#   build-fuzz and runs each for FUZZ_SECONDS (scripts/fuzz)
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
# $(call fuzz_configure,FOLDER,TESTS[,FLAGS]): the fuzz build's configuration
# in FOLDER, with the tests ON or OFF and FLAGS in place of RelWithDebInfo's
# optimisation and debug flags
fuzz_configure = cmake -S . -B $(1) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
	  $(if $(3),-DCMAKE_C_FLAGS_RELWITHDEBINFO="$(3)" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$(3)") \
	  -DQUARN_FUZZ=ON -DQUARN_TESTS=$(2) -DQUARN_BENCH=OFF >/dev/null

fuzz:
	@bash scripts/install-deps --fuzz
	@$(call fuzz_configure,$(FUZZ_BUILD),OFF)
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target quarn_fuzz_all
	@FUZZ_SECONDS=$(FUZZ_SECONDS) bash scripts/fuzz $(FUZZ_BUILD)

# make test-sanitize   the whole suite under AddressSanitizer and
#   UndefinedBehaviorSanitizer, in its own build folder
#   (a report of UBSan fails its test, as one of ASan does)
SANITIZE_BUILD ?= build-asan
test-sanitize: deps-test
	@cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUARN_SANITIZE=ON -DQUARN_BENCH=OFF >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	@UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS)

# make test-ci [CI_FUZZ_SECONDS=5 CI_SANITIZE_DIRS="lib extract scrape"]
#   the checks CI runs after `make test`, in one clang-16 build (CI_BUILD)
#   of the fuzz build's flags (ASan, UBSan that stops at its first finding,
#   coverage), so that the library is compiled once for both: every fuzz
#   target built and run CI_FUZZ_SECONDS over its seeds, and the tests of
#   the folders CI_SANITIZE_DIRS; fails when any of them fails. It is built
#   at -O1 with line tables only (CI_FLAGS): a fifth less compile time than
#   -O2 -g, and a report still names each frame's file and line
CI_BUILD ?= build-ci
CI_FUZZ_SECONDS ?= 5
CI_SANITIZE_DIRS ?= lib extract scrape
CI_FLAGS ?= -O1 -gline-tables-only -DNDEBUG
test-ci: deps-test
	@bash scripts/install-deps --fuzz
	@$(call fuzz_configure,$(CI_BUILD),ON,$(CI_FLAGS))
	@cmake --build $(CI_BUILD) -j $(JOBS) \
	  --target quarn_fuzz_all $(addprefix quarn_tests_,$(CI_SANITIZE_DIRS))
	@rc=0; \
	FUZZ_SECONDS=$(CI_FUZZ_SECONDS) FUZZ_JOBS=$(JOBS) bash scripts/fuzz $(CI_BUILD) || rc=1; \
	ctest --test-dir $(CI_BUILD) --output-on-failure -j $(JOBS) \
	  -L "^($$(echo $(CI_SANITIZE_DIRS) | tr ' ' '|'))$$" || rc=1; \
	exit $$rc
