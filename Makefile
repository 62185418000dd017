# Entry points for newcomers: `make demo` and `make test` do the whole set-up.
.PHONY: all deps build build-asan build-aarch64 demo test test-plain test-asan test-aarch64 packages clean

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

# Cross-build for AArch64 (cmake/toolchains/aarch64-linux-gnu.cmake); the suite runs under qemu-user.
build-aarch64: deps
	cmake --preset aarch64
	cmake --build --preset aarch64

# The AArch64 guest of the real-kernel tier runs on its own, with its console in the log.
test-aarch64: build-aarch64
	ctest --preset aarch64 -LE vm
	ctest --preset aarch64 -L vm --verbose

# Debian packages for amd64 (build/default) and arm64 (build/aarch64), checked with lintian.
packages: build build-aarch64
	./scripts/build-packages.sh build/default amd64
	./scripts/build-packages.sh build/aarch64 arm64

clean:
	rm -rf build
