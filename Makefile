# Set-up, build and test entry points. `make test` and `make demo` work on a fresh machine.
R_LIB    := $(CURDIR)/.lib
JOBS     := $(shell nproc 2>/dev/null || echo 2)
export R_LIBS := $(R_LIB)
export MAKEFLAGS_PKG := -j$(JOBS)

# The package is reinstalled only when something it is built from changed: the stamp lies in
# the installed package's directory (a reinstall replaces it) and is newer than these files.
PKG_SOURCES := $(wildcard src/*.cpp src/*.h src/Makevars R/*.R data/* vignettes/*.Rmd) DESCRIPTION NAMESPACE
STAMP    := $(R_LIB)/Quorvantel/.install-stamp

.PHONY: all deps install test test-r test-cpp check demo bench fuzz sanitize valgrind clean docs site

all: install

deps:
	@bash tools/install-deps.sh

install: $(STAMP)

$(STAMP): $(PKG_SOURCES) | deps
	@mkdir -p $(R_LIB)
	@MAKEFLAGS=-j$(JOBS) R CMD INSTALL --preclean --no-docs --no-html -l $(R_LIB) . > $(R_LIB)/install.log 2>&1 \
	  || { tail -n 40 $(R_LIB)/install.log; exit 1; }
	@Rscript tools/install-vignette.R $(R_LIB) >> $(R_LIB)/install.log 2>&1 \
	  || { tail -n 40 $(R_LIB)/install.log; exit 1; }
	@touch $@
	@echo "Quorvantel installed into $(R_LIB)"

# Regenerates NAMESPACE and man/ from the roxygen2 comments in R/ (both are committed).
docs: deps
	@Rscript tools/docs.R

test: install
	@bash tests/run-all.sh

test-r: install
	@Rscript tests/run-r-tests.R

test-cpp: deps
	@bash tests/cpp/run.sh

check: deps
	@bash tools/check.sh

# The documentation site, into site/ (not committed), checked in a headless browser.
site: install
	@bash tools/site.sh

demo: install
	@Rscript demo/ff_demo.R
	@Rscript demo/weather.R

bench: install
	@bash bench/run.sh

fuzz: install
	@Rscript tests/fuzz/fuzz.R $(or $(FUZZ_CALLS),300) $(or $(FUZZ_SEED),1) 120

sanitize: deps
	@bash tools/sanitize.sh

valgrind: install
	@bash tools/valgrind.sh

clean:
	rm -rf $(R_LIB) .lib-ref .lib-asan build site src/*.o src/*.so Quorvantel.Rcheck Quorvantel_*.tar.gz
