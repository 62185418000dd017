# SPDX-License-Identifier: LicenseRef-zelkora
# Entry points for newcomers: `make demo` and `make test` do the whole set-up. Each target
# installs the Debian packages it needs (scripts/install-deps.sh GROUP) and nothing more.
.PHONY: all deps deps-demo deps-test deps-cross deps-packages deps-format build build-demo build-asan build-aarch64 \
        demo test test-plain test-asan test-aarch64 packages format check-format clean

# CI builds with warnings as errors (.ci/run sets ZELKORA_WERROR=ON); a user's build does not.
ZELKORA_WERROR ?= OFF
# Further cache settings for every configure, e.g. CI's lighter debug information.
CMAKE_ARGS ?=
CONFIGURE = cmake -DZELKORA_WERROR=$(ZELKORA_WERROR) $(CMAKE_ARGS) --preset

all: build

# Every group.
deps:
	@./scripts/install-deps.sh

deps-demo:
	@./scripts/install-deps.sh demo

deps-test:
	@./scripts/install-deps.sh test

deps-cross:
	@./scripts/install-deps.sh cross

deps-packages:
	@./scripts/install-deps.sh packages

deps-format:
	@./scripts/install-deps.sh format

# The full preset: library, demo, virtual camera, tool, tests, benchmarks and the real-kernel tier.
build: deps-test
	$(CONFIGURE) full
	cmake --build --preset full

# The demo preset: only the library, the demo and the virtual camera (no tests, tool or benchmarks).
build-demo: deps-demo
	$(CONFIGURE) demo
	cmake --build --preset demo

build-asan: deps-test
	$(CONFIGURE) asan
	cmake --build --preset asan

# Runs the demo against the virtual camera, answering its two prompts.
demo: build-demo
	@./scripts/run-demo.sh build/demo

# The real-kernel tier's warnings (a time limit of a peer program missed, inputs other than the
# recorded ones) pass its tests; they are repeated after the suite so that none goes unseen.
# So are the compliance suites' (build/*/test-warnings.txt, cleared before each run).
VM_WARNINGS = for f in $(1)/vm/work/*.warnings; do [ -f "$$f" ] && sed "s|^|WARNING ($$(basename $$f .warnings)): |" "$$f"; done; \
	[ -f $(1)/test-warnings.txt ] && sed "s|^|WARNING: |" $(1)/test-warnings.txt; true

test-plain: build
	@rm -f build/full/test-warnings.txt
	ctest --preset full
	@$(call VM_WARNINGS,build/full)

test-asan: build-asan
	@rm -f build/asan/test-warnings.txt
	ctest --preset asan
	@$(call VM_WARNINGS,build/asan)

test: test-plain test-asan

# Cross-build for AArch64 (cmake/toolchains/aarch64-linux-gnu.cmake); the suite runs under qemu-user.
build-aarch64: deps-cross
	$(CONFIGURE) aarch64
	cmake --build --preset aarch64

# One run: the AArch64 guest of the real-kernel tier starts first (its COST) and the rest of the
# suite runs beside it; the guest's console is put in the log after the run.
test-aarch64: build-aarch64
	@rm -f build/aarch64/test-warnings.txt
	ctest --preset aarch64
	@echo "--- console of the AArch64 guest (build/aarch64/vm/work/stage-b-aarch64.console.txt) ---"
	@cat build/aarch64/vm/work/stage-b-aarch64.console.txt
	@$(call VM_WARNINGS,build/aarch64)

# Debian packages for amd64 (build/full) and arm64 (build/aarch64), checked with lintian.
packages: deps-packages build build-aarch64
	./scripts/build-packages.sh build/full amd64
	./scripts/build-packages.sh build/aarch64 arm64

# The tree is formatted with .clang-format and carries its licence lines: check-format says
# where not, format makes it so.
check-format: deps-format
	./scripts/check-format.sh

format: deps-format
	./scripts/check-format.sh --fix

clean:
	rm -rf build
