# The README's two commands: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: run test setup build build-asan build-tsan test-release test-asan test-tsan test-isa bench clean
# Instruction-set builds whose evaluation must match the native one bit for
# bit (this processor runs both); only the evaluation tests run there.
# (The per-name targets are a pattern rule, which make skips for phony names.)
ISA_TEST_NAMES ?= avx-1 sse-5

run: setup build
	@exec ./$(BUILD)/corvane

test: setup test-release test-asan test-tsan test-isa

setup:
	@./scripts/setup.sh

# Build output goes to standard error so that `make run` leaves standard
# output to the engine's protocol lines.
build:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >&2
	@cmake --build $(BUILD) -j $(JOBS) >&2

test-release: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Address and undefined-behaviour sanitizers over the whole suite; the
# longest perft heights are left to the release run.
build-asan:
	cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_SANITIZE=address,undefined -DCORVANE_BENCH=OFF
	cmake --build $(BUILD)-asan -j $(JOBS)

test-asan: build-asan
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --test-dir $(BUILD)-asan --output-on-failure -j $(JOBS)

# Thread sanitizer over the multi-threaded tests (search threads, table races).
TSAN_TESTS ?= SearchThreads.*:Cache.ConcurrentAccessNeverMixesEntries
build-tsan:
	cmake -S . -B $(BUILD)-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_SANITIZE=thread -DCORVANE_BENCH=OFF
	cmake --build $(BUILD)-tsan -j $(JOBS) --target corvane_tests

test-tsan: build-tsan
	TSAN_OPTIONS=halt_on_error=1 ./$(BUILD)-tsan/tests/corvane_tests --gtest_filter='$(TSAN_TESTS)'

test-isa: $(addprefix test-isa-,$(ISA_TEST_NAMES))

test-isa-%:
	cmake -S . -B $(BUILD)-$* -DCMAKE_BUILD_TYPE=Release -DCORVANE_ISA=$* -DCORVANE_BENCH=OFF
	cmake --build $(BUILD)-$* -j $(JOBS) --target corvane_eval_tests
	./$(BUILD)-$*/tests/corvane_eval_tests

bench: build
	./$(BUILD)/bench/corvane_bench

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-tsan $(addprefix $(BUILD)-,$(ISA_TEST_NAMES))
