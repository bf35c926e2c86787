# One entry for everything: `make test` installs what is missing, builds
# under AddressSanitizer and UndefinedBehaviorSanitizer and runs every test;
# `make bench` builds Release and runs the benchmarks, then the timed tool
# runs bench/*.sh; `make fuzz` builds the
# libFuzzer targets with clang and runs each for FUZZ_SECONDS; FUZZ=<name>
# builds and runs only fuzz/fuzz_<name>.cpp, FUZZ_FLAGS passes more libFuzzer
# options (say -runs=10000000); corpus and artifact paths are absolute, since
# some targets work inside a scratch directory of their own. `make tsan`
# builds the suites that start threads under ThreadSanitizer and runs them.

JOBS        ?= $(shell nproc)
# CTest runs three tests for each core: most tests spend their time waiting
# (for a child, a socket, a timer), and the cores stay busy through it. A
# client test that draws through the software renderer computes instead: it
# takes two of these places (tests/CMakeLists.txt), so those run half as many
# again as there are cores, and the waiting tests fill what they leave. The
# tests hold at three times the cores.
TEST_JOBS   ?= $(shell echo $$(( $(JOBS) * 3 )))
TEST_BUILD  ?= build/test
BENCH_BUILD ?= build/release
FUZZ_BUILD  ?= build/fuzz
TSAN_BUILD  ?= build/tsan
# `make tsan` runs the tests with this CTest label; tests/CMakeLists.txt names
# the suites that carry it.
TSAN_LABEL  ?= threaded
FUZZ_SECONDS ?= 60
FUZZ        ?=
FUZZ_FLAGS  ?=

# Sanitizer findings end the test that hit them.
export ASAN_OPTIONS  ?= detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS ?= print_stacktrace=1:halt_on_error=1
# Thread leaks stay reported (the default): an engine thread nobody joined
# fails the test that started it.
export TSAN_OPTIONS  ?= halt_on_error=1:second_deadlock_stack=1

# `make play` runs the client against the stand-in server on loopback;
# PLAY_ARGS go to the client (say --measure-cold-start).
PLAY_ARGS ?=

.PHONY: all deps test build-test bench-build tsan bench fuzz clean play

all: build-test

deps:
	@scripts/install-deps

build-test: deps
	cmake -S . -B $(TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVASKORO_SANITIZE=ON -DVASKORO_TESTS=ON -DVASKORO_BENCH=ON
	cmake --build $(TEST_BUILD) -j $(JOBS)

# Builds every benchmark in the test build without running it (CI does), so
# a benchmark that no longer builds is caught before `make bench` meets it.
bench-build: build-test
	cmake --build $(TEST_BUILD) -j $(JOBS) --target benches

test: build-test
	cd $(TEST_BUILD) && ctest --output-on-failure -j $(TEST_JOBS) --timeout 300

tsan: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVASKORO_TSAN=ON -DVASKORO_TESTS=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target threaded_tests
	cd $(TSAN_BUILD) && ctest --output-on-failure -j $(TEST_JOBS) --timeout 300 -L '$(TSAN_LABEL)'

bench: deps
	@scripts/install-deps --bench
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVASKORO_TESTS=OFF -DVASKORO_BENCH=ON
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	@for b in $(BENCH_BUILD)/bench/bench_*; do \
	  [ -x "$$b" ] || continue; echo "== $$b"; "$$b" || exit 1; done
	@for s in bench/*.sh; do \
	  [ -x "$$s" ] || continue; echo "== $$s"; BENCH_BUILD=$(BENCH_BUILD) "$$s" || exit 1; done

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVASKORO_TESTS=OFF -DVASKORO_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS) $(if $(FUZZ),--target fuzz_$(FUZZ))
	@mkdir -p fuzz/artifacts
	@for f in $(if $(FUZZ),$(FUZZ_BUILD)/fuzz/fuzz_$(FUZZ),$(FUZZ_BUILD)/fuzz/fuzz_*); do \
	  [ -x "$$f" ] || { echo "no fuzz target $$f" >&2; exit 1; }; \
	  n=$$(basename $$f); c=$(CURDIR)/fuzz/corpus/$${n#fuzz_}; \
	  echo "== $$n ($(FUZZ_SECONDS) s)"; \
	  work=$$(mktemp -d); cp -r $$c/. $$work/ 2>/dev/null; \
	  "$$f" -max_total_time=$(FUZZ_SECONDS) $(FUZZ_FLAGS) -artifact_prefix=$(CURDIR)/fuzz/artifacts/ $$work $$c || exit 1; \
	  rm -rf $$work; done

play:
	PLAY_BUILD=$(TEST_BUILD) JOBS=$(JOBS) scripts/play $(PLAY_ARGS)

clean:
	rm -rf build
