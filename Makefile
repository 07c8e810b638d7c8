# make run ARGS="..."   install what is missing, build, run quarn
# make test             the same set-up, then the whole suite
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release

.PHONY: deps configure build run test clean

deps:
	@bash scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@./$(BUILD)/quarn $(ARGS)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)

# make fuzz [FUZZ_SECONDS=60 FUZZ_JOBS=2 FUZZ_TARGETS="json url"]
#   builds the fuzz targets with clang-16 and libFuzzer (ASan, UBSan) in
#   build-fuzz and runs each for FUZZ_SECONDS (scripts/fuzz)
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
.PHONY: fuzz
fuzz:
	@bash scripts/install-deps fuzz
	@cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
	  -DQUARN_FUZZ=ON -DQUARN_TESTS=OFF -DQUARN_BENCH=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target quarn_fuzz_all
	@FUZZ_SECONDS=$(FUZZ_SECONDS) bash scripts/fuzz $(FUZZ_BUILD)

# make test-sanitize   the whole suite under AddressSanitizer and
#   UndefinedBehaviorSanitizer, in its own build folder
SANITIZE_BUILD ?= build-asan
.PHONY: test-sanitize
test-sanitize: deps
	@cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUARN_SANITIZE=ON -DQUARN_BENCH=OFF >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	@ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS)
