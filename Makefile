# The two commands of the README. Everything else lives in scripts/.
.PHONY: run test build clean

# The compiler cache outside the clone (scripts/test-all picks the same defaults).
export CCACHE_DIR ?= $(or $(XDG_CACHE_HOME),$(HOME)/.cache)/halvex-ccache
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1
export CCACHE_SLOPPINESS ?= pch_defines,time_macros,include_file_mtime,include_file_ctime

build:
	scripts/install-deps
	cmake --preset default
	cmake --build --preset default

run: build
	scripts/start

test:
	scripts/install-deps
	scripts/test-all

clean:
	rm -rf build
