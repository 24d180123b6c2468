# The two commands of the README. Everything else lives in scripts/.
.PHONY: run test build clean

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
