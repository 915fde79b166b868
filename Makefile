# SPDX-License-Identifier: BSD-2-Clause
# Front door of the Corvane build. Everything goes through one CMake project in $(BUILD).
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all configure build images check soak run setup esp bench tidy docs help deps clean

all: build

help:
	@echo "make run      build everything and boot it in QEMU twice: boot 1 chooses 800x600 in the"
	@echo "              setup form, boot 2 applies it (MODE=WxH or WxH/PPS: one boot in that mode)"
	@echo "make setup    boot with the setup form on this terminal, then boot again with your choice"
	@echo "make run KERNEL=path/to/kernel.elf [FONT=font.psf] [GDB=1] [QEMU_ARGS=\"-display gtk\"]"
	@echo "             boot your own kernel; GDB=1 waits for gdb and prints the command line"
	@echo "make esp      write $(BUILD)/esp.img: the loader as EFI/BOOT/BOOTX64.EFI, kernel, font (for a USB stick)"
	@echo "make check    build everything and run all tests (host, sim, boot) through CTest"
	@echo "make images   build every image into $(BUILD)/images/"
	@echo "make bench    build what the benchmarks need, run them, write $(BUILD)/bench/report.md and report.json"
	@echo "make coverage run the simulator tests with guest line coverage: $(BUILD)/coverage/index.html, the table in $(BUILD)/bench/report.md"
	@echo "make build    build images, tools and tests"
	@echo "make tidy     run clang-tidy (.clang-tidy) over every source of $(BUILD)/tooling/compile_commands.json"
	@echo "make docs     draw docs/architecture.svg from docs/architecture.dot (Graphviz)"
	@echo "make deps     install the Debian packages the build needs (scripts/install-deps)"
	@echo "make clean    remove $(BUILD)/"
	@echo "One test layer: ctest --test-dir $(BUILD) -L host|sim|boot"
	@echo "make soak     the soak run (minutes, not in make check): builds its test, then ctest -L soak -V"

deps:
	bash scripts/install-deps

# The packages are checked once per build tree (and again when the list changes).
$(BUILD)/.deps-installed: scripts/install-deps
	bash scripts/install-deps
	@mkdir -p $(BUILD) && touch $@

$(BUILD)/build.ninja: CMakeLists.txt | $(BUILD)/.deps-installed
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

configure: $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

images: configure
	cmake --build $(BUILD) -j $(JOBS) --target images
	@echo "images in $(BUILD)/images:"; ls -l $(BUILD)/images/*.efi

# The whole check, build included, is timed; the benchmark report shows the
# last one from $(BUILD)/last-check.json, with its jobs, the machine's cores
# and whether it built a fresh tree (ninja had built nothing there yet) or
# only what changed since an earlier build.
check: configure
	@start=$$(date +%s.%N); \
	if [ -e $(BUILD)/.ninja_log ]; then fresh=false; else fresh=true; fi; \
	cmake --build $(BUILD) -j $(JOBS) && ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j $(JOBS) -LE soak; \
	status=$$?; end=$$(date +%s.%N); \
	awk -v s=$$start -v e=$$end -v rc=$$status -v j=$(JOBS) -v c=$$(nproc) -v f=$$fresh -v t=$$(date -u +%FT%TZ) \
	  'BEGIN { printf "{\"seconds\": %.1f, \"exit_status\": %d, \"jobs\": %d, \"cores\": %d, \"fresh_tree\": %s, \"finished\": \"%s\"}\n", e - s, rc, j, c, f, t }' \
	  > $(BUILD)/last-check.json; \
	echo "make check: $$(cat $(BUILD)/last-check.json)"; \
	exit $$status

# The soak test is outside the default build; this builds it first.
soak: configure
	cmake --build $(BUILD) -j $(JOBS) --target fwsim_soak_tests
	ctest --test-dir $(BUILD) --no-tests=error -L soak -V

bench: configure
	cmake --build $(BUILD) -j $(JOBS) --target bench

# clang-tidy over the complete compilation database (minutes: every source once).
tidy: configure
	cmake --build $(BUILD) --target compile-database
	run-clang-tidy-14 -p $(BUILD)/tooling -j $(JOBS) -quiet

# The real boot first, then the firmware phases in the simulator, then one S3 cycle of the PEI
# modules in QEMU on our own ROM; fails when any of them does.
# KERNEL=path boots your own kernel (FONT=path your own font) and succeeds when
# the loader enters it; GDB=1 makes QEMU wait for gdb; QEMU_ARGS="..." passes
# options to QEMU. With any of these only the real boot of your kernel runs.
OWN_KERNEL := $(strip $(KERNEL)$(FONT)$(GDB))
run: build
ifneq ($(OWN_KERNEL),)
	@scripts/run-qemu --build $(BUILD) $(if $(MODE),--mode $(MODE)) $(if $(KERNEL),--kernel $(KERNEL)) \
	  $(if $(FONT),--font $(FONT)) $(if $(GDB),--gdb $(if $(filter-out 1,$(GDB)),$(GDB))) \
	  $(if $(QEMU_ARGS),--qemu-args="$(QEMU_ARGS)") $(RUN_ARGS)
else
	@scripts/run-qemu --build $(BUILD) $(if $(MODE),--mode $(MODE)) $(if $(QEMU_ARGS),--qemu-args="$(QEMU_ARGS)") \
	  $(RUN_ARGS); boot=$$?; \
	echo; scripts/run-sim --build $(BUILD); sim=$$?; \
	echo; scripts/run-s3-qemu --build $(BUILD); s3=$$?; \
	[ $$boot -eq 0 ] && [ $$sim -eq 0 ] && [ $$s3 -eq 0 ]
endif

# A disk for a real machine or a USB stick: the loader as EFI/BOOT/BOOTX64.EFI
# (no shim), the kernel (KERNEL=path, default the demo kernel) and the font.
esp: build
	@scripts/make-disk --esp --build $(BUILD) --out $(BUILD)/esp.img $(if $(KERNEL),--kernel $(KERNEL)) \
	  $(if $(FONT),--font $(FONT))
	@echo "wrote $(BUILD)/esp.img: write it to a USB stick with dd if=$(BUILD)/esp.img of=/dev/sdX bs=4M"

# The setup form on this terminal (boot 1), then the boot that applies it.
setup: build
	@scripts/run-qemu --build $(BUILD) --setup $(RUN_ARGS)

# The architecture picture, drawn from its Graphviz source.
docs: docs/architecture.svg
docs/architecture.svg: docs/architecture.dot
	dot -Tsvg $< -o $@

clean:
	rm -rf $(BUILD)

# Guest line coverage of the simulator tests: build/coverage/index.html and the table in report.md.
.PHONY: coverage
coverage: build
	scripts/coverage --build $(BUILD) --jobs $(JOBS)
