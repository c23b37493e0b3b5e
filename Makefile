# Two entry points: `make run` and `make test`. Both install what is missing first.
JOBS ?= $(shell nproc)
RELEASE := build/release
TEST := build/test

.PHONY: run test deps build build-test fuzz bench clean

run: build
	./$(RELEASE)/src/shell/quorvane

# The release program with its benchmarks: what `make run` starts and `make bench` times.
build: deps
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF -DQV_BENCH=ON
	cmake --build $(RELEASE) -j $(JOBS)

# The tests under AddressSanitizer and UndefinedBehaviorSanitizer.
build-test: deps
	cmake -S . -B $(TEST) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_SANITIZE=ON -DQV_BENCH=OFF
	cmake --build $(TEST) -j $(JOBS)

test: build-test
	cd $(TEST) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(JOBS)

# The benchmarks are built into the release tree, beside the program they measure.
bench: build
	bash scripts/deps.sh bench
	@echo "benchmarks: $(RELEASE)/bench (bench/ui/*.sh measure the release program under Xvfb)"

# libFuzzer targets, built with clang into build/fuzz (not part of CI).
fuzz:
	bash scripts/deps.sh fuzz
	CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_FUZZ=ON -DQV_TESTS=OFF -DQV_BENCH=OFF
	cmake --build build/fuzz -j $(JOBS)

deps:
	bash scripts/deps.sh

clean:
	rm -rf build
