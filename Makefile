# The README's two commands: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: run test setup build build-asan build-tsan test-release test-asan test-tsan test-isa bench clean \
  deliverables check-deliverables build-fuzz fuzz format-check check-signature update-signature
# Instruction-set builds whose evaluation must match the native one bit for
# bit (this processor runs both); only the evaluation tests run there.
# (The per-name targets are a pattern rule, which make skips for phony names.)
ISA_TEST_NAMES ?= avx-1 sse-5

run: setup build
	@exec ./$(BUILD)/corvane

# The test builds treat compiler warnings as errors. Elsewhere WERROR is
# passed on only when given (make run WERROR=ON), so that a build directory
# keeps what it was configured with.
test: WERROR = ON
test: setup format-check test-release check-signature check-deliverables test-asan test-tsan test-isa
CMAKE_WERROR = $(if $(WERROR),-DCORVANE_WERROR=$(WERROR))

setup:
	@./scripts/setup.sh

# Build output goes to standard error so that `make run` leaves standard
# output to the engine's protocol lines.
build:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_WERROR) >&2
	@cmake --build $(BUILD) -j $(JOBS) >&2

test-release: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Every source file as .clang-format has it (the check changes nothing).
FORMAT_FILES = $(sort $(wildcard src/*.h src/*.cpp tests/*.h tests/*.cpp bench/*.h bench/*.cpp fuzz/*.h fuzz/*.cpp \
  tools/*.h tools/*.cpp))
format-check:
	clang-format --dry-run --Werror $(FORMAT_FILES)

# The search benchmark's node-count signature against bench/signature.txt;
# update-signature writes the new one for a change that alters the tree.
check-signature: build
	./scripts/signature.sh check $(BUILD)

update-signature: build
	./scripts/signature.sh update $(BUILD)

# Address and undefined-behaviour sanitizers over the whole suite; the
# longest perft heights are left to the release run.
build-asan:
	cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_SANITIZE=address,undefined -DCORVANE_BENCH=OFF $(CMAKE_WERROR)
	cmake --build $(BUILD)-asan -j $(JOBS)

test-asan: build-asan
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --test-dir $(BUILD)-asan --output-on-failure -j $(JOBS)

# Thread sanitizer over the multi-threaded tests (search threads, table races,
# first probes of the Syzygy tables, the trainers' workers, the self-play
# watchdog).
TSAN_TESTS ?= SearchThreads.*:SearchProgram.*:SyzygyThreads.*:Cache.ConcurrentAccessNeverMixesEntries:TrainDriverRuns.FourWorkersShareBatches:PolicyTrainer.FinishedWorkerWaitsForTheRelease:PolicyTrainer.CrewJoinsWaitingWorkersOnTheWayOut:PolicyTrainer.TinyRunHandsBatchesOverCleanly:DataGen.Watchdog*
build-tsan:
	cmake -S . -B $(BUILD)-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_SANITIZE=thread -DCORVANE_BENCH=OFF $(CMAKE_WERROR)
	cmake --build $(BUILD)-tsan -j $(JOBS) --target corvane_tests

test-tsan: build-tsan
	TSAN_OPTIONS=halt_on_error=1 ./$(BUILD)-tsan/tests/corvane_tests --gtest_filter='$(TSAN_TESTS)'

test-isa: $(addprefix test-isa-,$(ISA_TEST_NAMES))

test-isa-%:
	cmake -S . -B $(BUILD)-$* -DCMAKE_BUILD_TYPE=Release -DCORVANE_ISA=$* -DCORVANE_BENCH=OFF $(CMAKE_WERROR)
	cmake --build $(BUILD)-$* -j $(JOBS) --target corvane_eval_tests
	./$(BUILD)-$*/tests/corvane_eval_tests

# The 23 deliverables, and the check that every one this processor can run
# gives the same evaluations and searches.
deliverables:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DCORVANE_DELIVERABLES=ON $(CMAKE_WERROR) >&2
	@cmake --build $(BUILD) -j $(JOBS) --target deliverables >&2

check-deliverables: deliverables
	./scripts/check_deliverables.sh $(BUILD)

# libFuzzer over the command loop for FUZZ_SECONDS. The program's own output
# is closed; sanitizer reports go to $(BUILD)-fuzz/report.*, crashing inputs
# to $(BUILD)-fuzz/.
FUZZ_SECONDS ?= 600
build-fuzz:
	CC=clang CXX=clang++ cmake -S . -B $(BUILD)-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCORVANE_SANITIZE=address,undefined,fuzzer-no-link -DCORVANE_FUZZ=ON \
	  -DCORVANE_TESTS=OFF -DCORVANE_BENCH=OFF -DCORVANE_DELIVERABLES=OFF $(CMAKE_WERROR)
	cmake --build $(BUILD)-fuzz -j $(JOBS) --target corvane_fuzz

fuzz: build-fuzz
	mkdir -p $(BUILD)-fuzz/corpus
	cd $(BUILD)-fuzz && \
	  ASAN_OPTIONS=log_path=report UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:log_path=report \
	  ./fuzz/corvane_fuzz -max_total_time=$(FUZZ_SECONDS) -close_fd_mask=3 -max_len=4096 \
	    -dict=$(CURDIR)/fuzz/uci.dict corpus $(CURDIR)/fuzz/seeds; \
	  status=$$?; cat report.* 2>/dev/null; exit $$status

bench: build
	./$(BUILD)/bench/corvane_bench

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-tsan $(BUILD)-fuzz $(addprefix $(BUILD)-,$(ISA_TEST_NAMES))
