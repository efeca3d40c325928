# Two commands set up everything on a fresh Debian machine:
#   make run    install what is missing, build, start the server on 127.0.0.1:8000
#   make test   install what is missing, build, run every test
BUILD_DIR ?= build
BENCH_DIR ?= build-bench
ASAN_DIR ?= build-asan
FUZZ_DIR ?= build-fuzz
# Seconds each fuzz target runs; FUZZ_TARGETS (names of fuzz/corpus folders) picks some.
FUZZ_SECONDS ?= 600
JOBS ?= $(shell nproc)

.PHONY: run test build deps deps-frontend-tests frontend frontend-test frontend-unit-test frontend-e2e-test \
  bench clean test-asan fuzz

deps:
	@scripts/install-deps.sh

# The screen tests also need Debian's Chromium; `make run` does not.
deps-frontend-tests:
	@scripts/install-deps.sh --frontend-tests

# The web front end (frontend/): `npm ci` when the lock file is newer than the installed
# modules; the API types written from the built backend's description; then the type check and
# `vite build` when a source, the page, the lock file, a config or the API types are newer than
# the built page. The backend serves frontend/dist.
FRONTEND_DIR := frontend
FRONTEND_SOURCES := $(shell find $(FRONTEND_DIR)/src -type f 2>/dev/null) $(FRONTEND_DIR)/index.html \
  $(FRONTEND_DIR)/package.json $(FRONTEND_DIR)/package-lock.json $(FRONTEND_DIR)/vite.config.ts \
  $(FRONTEND_DIR)/tsconfig.json

$(FRONTEND_DIR)/node_modules/.installed: $(FRONTEND_DIR)/package-lock.json | deps
	cd $(FRONTEND_DIR) && npm ci --no-audit --no-fund
	touch $@

# The page's API types (not in git) come from `ledgerwick-backend --print-openapi`: generated
# again whenever the backend is newer than the stamp, but the file is rewritten only when its
# text changes, so a rebuilt backend with the same description does not rebuild the page.
BACKEND_BINARY := $(BUILD_DIR)/ledgerwick-backend
API_TYPES := $(FRONTEND_DIR)/src/api/generated/openapi.d.ts
API_TYPES_STAMP := $(BUILD_DIR)/frontend-api-types.stamp
API_TYPES_COMMAND := cd $(FRONTEND_DIR) && node scripts/api-types.mjs $(abspath $(BACKEND_BINARY))

$(API_TYPES_STAMP): $(BACKEND_BINARY) $(FRONTEND_DIR)/scripts/api-types.mjs $(FRONTEND_DIR)/node_modules/.installed
	$(API_TYPES_COMMAND)
	touch $@

$(API_TYPES): $(API_TYPES_STAMP)
	@test -f $@ || { $(API_TYPES_COMMAND); }

# The type check covers what tsconfig.json includes (the page, the screen tests, the configs); its
# stamp is touched only after a check that passed, so it stands for "checked on these very files".
# The folders are prerequisites too: a file removed or renamed changes its folder's time.
TYPECHECK_INPUTS := $(shell find $(FRONTEND_DIR)/src $(FRONTEND_DIR)/e2e 2>/dev/null) \
  $(FRONTEND_DIR)/tsconfig.json $(FRONTEND_DIR)/package-lock.json $(FRONTEND_DIR)/vite.config.ts \
  $(FRONTEND_DIR)/vitest.config.ts $(FRONTEND_DIR)/vitest.e2e.config.ts
TYPECHECK_STAMP := $(BUILD_DIR)/frontend-typecheck.stamp

# A changed answer shape that a screen reads fails here, before anything is built.
$(TYPECHECK_STAMP): $(TYPECHECK_INPUTS) $(API_TYPES) $(FRONTEND_DIR)/node_modules/.installed
	cd $(FRONTEND_DIR) && npx tsc --noEmit
	touch $@

# Order-only on the check: it runs first (and stops the build when it fails), but a change that
# only the check reads (a screen test) does not rebuild the page.
$(FRONTEND_DIR)/dist/index.html: $(FRONTEND_SOURCES) $(API_TYPES) $(FRONTEND_DIR)/node_modules/.installed | $(TYPECHECK_STAMP)
	cd $(FRONTEND_DIR) && npx vite build
	touch $@

# The backend first: the page's types are generated from it.
frontend: build $(FRONTEND_DIR)/dist/index.html

# Unit tests (some check the API types), then the screen tests (headless Chromium against the
# built backend); the type check of the current files, screen tests included, is part of
# `frontend`.
frontend-test: frontend-unit-test frontend-e2e-test

frontend-unit-test: $(API_TYPES) $(FRONTEND_DIR)/node_modules/.installed
	cd $(FRONTEND_DIR) && npx vitest run --config vitest.config.ts

frontend-e2e-test: frontend deps-frontend-tests
	cd $(FRONTEND_DIR) && LW_BACKEND_BINARY=$(abspath $(BUILD_DIR))/ledgerwick-backend npx vitest run --config vitest.e2e.config.ts

$(BUILD_DIR)/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release

build: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build frontend
	$(BUILD_DIR)/ledgerwick-backend

# The linter of the API description (pinned in tools/openapi/package-lock.json).
OPENAPI_LINTER := tools/openapi/node_modules/.package-lock.json
$(OPENAPI_LINTER): tools/openapi/package-lock.json
	cd tools/openapi && npm ci --no-audit --no-fund --loglevel=error

# Steps that do not depend on each other run side by side: the package installs (mostly waiting
# on the network and the disk) beside the C++ build, the page's unit tests beside its type check
# and build. The C++ tests and the screen tests, which time servers and pages, each run alone.
test: deps deps-frontend-tests
	$(MAKE) --no-print-directory -j3 build $(FRONTEND_DIR)/node_modules/.installed $(OPENAPI_LINTER)
	$(MAKE) --no-print-directory -j2 frontend frontend-unit-test
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory frontend-e2e-test

bench:
	@scripts/install-deps.sh --bench
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DLW_BUILD_TESTS=OFF -DLW_BUILD_BENCH=ON
	cmake --build $(BENCH_DIR) -j $(JOBS)
	bench/run.sh $(BENCH_DIR)

# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer, in its own folder.
test-asan: deps $(OPENAPI_LINTER)
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Asan
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && ctest --output-on-failure -j $(JOBS)

# Every fuzz target (clang, libFuzzer, both sanitizers) for FUZZ_SECONDS each; see fuzz/run.sh.
fuzz:
	@scripts/install-deps.sh --fuzz
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Fuzz -DCMAKE_CXX_COMPILER=clang++-14 \
	  -DLW_BUILD_TESTS=OFF -DLW_BUILD_FUZZ=ON
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	fuzz/run.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD_DIR) $(BENCH_DIR) $(ASAN_DIR) $(FUZZ_DIR)
