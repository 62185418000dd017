# Entry points for newcomers: `make demo` and `make test` do the whole set-up.
.PHONY: all deps build build-asan demo test test-plain test-asan clean

all: build

deps:
	@./scripts/install-deps.sh

build: deps
	cmake --preset default
	cmake --build --preset default

build-asan: deps
	cmake --preset asan
	cmake --build --preset asan

# Runs the demo against the virtual camera, answering its two prompts.
demo: build
	@./scripts/run-demo.sh build/default

test-plain: build
	ctest --preset default

test-asan: build-asan
	ctest --preset asan

test: test-plain test-asan

clean:
	rm -rf build
