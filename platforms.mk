# Static Linux executables for four platforms, their tests under emulation, the release
# archives and the Debian packages. Included by the Makefile; uses its apt_install and
# configure_and_build.

LINUX_PLATFORMS := linux-x86_64 linux-arm64 linux-armhf linux-armel
CROSS_PACKAGES_linux-x86_64 :=
CROSS_PACKAGES_linux-arm64 := g++-aarch64-linux-gnu
CROSS_PACKAGES_linux-armhf := g++-arm-linux-gnueabihf
CROSS_PACKAGES_linux-armel := g++-arm-linux-gnueabi
# The emulator of each ARM build, as one command: armel's runs on the processor of the
# Raspberry Pi 1 and Zero, where an ARMv7 instruction stops it with SIGILL.
QEMU_linux-arm64 := qemu-aarch64-static
QEMU_linux-armhf := qemu-arm-static
QEMU_linux-armel := qemu-arm-static -cpu arm1176
# That emulator is an ARMv6 one: the armel client runs there and the armhf one, ARMv7 code,
# stops with SIGILL.
ARMV6_CHECK = tests/platforms/armv6_check.sh "$(QEMU_linux-armel)" $(BUILD_DIR)/linux-armel $(BUILD_DIR)/linux-armhf
EMULATION_PACKAGES := qemu-user-static

# The libraries of the WebRTC data channels, linked in statically. A cross build takes its
# architecture's (DEB_ARCH_<platform>, below) from Debian's packages of that architecture,
# unpacked into build/debian-<arch>/root rather than installed: installed, a foreign
# architecture's libraries must carry the very versions of the machine's own, and its
# mirror now and then lags behind by a security update, which would stop every later
# install on the machine.
WEBRTC_LIBRARY_PACKAGES := libssl-dev libusrsctp-dev

# $(1): a Debian architecture; its package lists (added to dpkg's architectures once), then
# its WebRTC libraries' packages unpacked, again only when the list of packages changed.
define unpack_target_libraries
	@if ! dpkg --print-foreign-architectures | grep -qx '$(1)'; then \
	  echo "Adding the $(1) architecture's package lists"; $(SUDO) dpkg --add-architecture $(1) && $(SUDO) apt-get update -qq; fi
	@root=$(BUILD_DIR)/debian-$(1); \
	if [ "$$(cat $$root/packages 2>/dev/null)" != "$(WEBRTC_LIBRARY_PACKAGES)" ]; then \
	  echo "Unpacking $(WEBRTC_LIBRARY_PACKAGES) of $(1)"; \
	  rm -rf $$root && mkdir -p $$root/debs && \
	  (cd $$root/debs && apt-get -o APT::Sandbox::User=root download -qq $(addsuffix :$(1),$(WEBRTC_LIBRARY_PACKAGES))) && \
	  for deb in $$root/debs/*.deb; do dpkg-deb -x $$deb $$root/root || exit 1; done && \
	  echo "$(WEBRTC_LIBRARY_PACKAGES)" > $$root/packages; \
	fi
endef

.PHONY: $(LINUX_PLATFORMS) linux-static platform-tests emulated-tests static-tests armv6-tests

# build/linux-<platform>/src/server/tachline and build/linux-<platform>/src/client/tachline-client.
$(LINUX_PLATFORMS): deps
	$(call apt_install,$(CROSS_PACKAGES_$@))
	$(if $(TARGET_ROOT_$@),$(call unpack_target_libraries,$(DEB_ARCH_$@)))
	$(call configure_and_build,$@,-DCMAKE_TOOLCHAIN_FILE=cmake/$@.cmake -DCMAKE_BUILD_TYPE=Release -DTACHLINE_TESTS=OFF -DTACHLINE_TEST_BUILD=ON $(if $(TARGET_ROOT_$@),-DTACHLINE_TARGET_ROOT=$(TARGET_ROOT_$@)))

linux-static: $(LINUX_PLATFORMS)

# The name lookup's test asks a DNS server of its own.
TEST_PACKAGES += dnsmasq-base

# The x86-64 static build: the integration tests in the normal root and chrooted into an
# empty one, and the empty-root run of the programs themselves.
static-tests: linux-x86_64 build-test
	tests/platforms/run.sh $(BUILD_DIR)/linux-x86_64 $(BUILD_DIR)/test/tests/server/integration $(BUILD_DIR)/test/tests/client/integration $(BUILD_DIR)/platform-tests/x86_64
	tests/platforms/run.sh $(BUILD_DIR)/linux-x86_64 $(BUILD_DIR)/test/tests/server/integration $(BUILD_DIR)/test/tests/client/integration $(BUILD_DIR)/platform-tests/x86_64-root --empty-root
	tests/platforms/empty_root.sh $(BUILD_DIR)/linux-x86_64/src/server/tachline $(BUILD_DIR)/linux-x86_64/src/client/tachline-client $(BUILD_DIR)/platform-tests/x86_64-empty

# The ARM builds under qemu-user, called directly: the integration tests, and the empty-root
# run with the static emulator copied into the root.
EMULATED_PLATFORMS := $(filter-out linux-x86_64,$(LINUX_PLATFORMS))
emulated-tests: $(addprefix emulated-tests-,$(EMULATED_PLATFORMS))
emulated-tests-%: % build-test
	$(call apt_install,$(EMULATION_PACKAGES))
	tests/platforms/run.sh $(BUILD_DIR)/$* $(BUILD_DIR)/test/tests/server/integration $(BUILD_DIR)/test/tests/client/integration $(BUILD_DIR)/platform-tests/$* "$(QEMU_$*)"
	tests/platforms/empty_root.sh $(BUILD_DIR)/$*/src/server/tachline $(BUILD_DIR)/$*/src/client/tachline-client $(BUILD_DIR)/platform-tests/$*-empty "$(QEMU_$*)"

armv6-tests: linux-armel linux-armhf
	$(call apt_install,$(EMULATION_PACKAGES))
	$(ARMV6_CHECK)

# All of the above at once, each platform's suite beside the others (tests/run_suites.sh):
# their tests mostly wait out deadlines, so together they take about as long as one. The
# container image's test runs beside them.
PLATFORM_SUITES = $(BUILD_DIR)/platform-tests/suites.txt
platform-tests: $(LINUX_PLATFORMS) build-test image
	$(call apt_install,$(EMULATION_PACKAGES) $(IMAGE_TEST_PACKAGES))
	mkdir -p $(BUILD_DIR)/platform-tests
	{ echo "tests/platforms/run.sh $(BUILD_DIR)/linux-x86_64 $(BUILD_DIR)/test/tests/server/integration $(BUILD_DIR)/test/tests/client/integration $(BUILD_DIR)/platform-tests/x86_64"; \
	  echo "tests/platforms/run.sh $(BUILD_DIR)/linux-x86_64 $(BUILD_DIR)/test/tests/server/integration $(BUILD_DIR)/test/tests/client/integration $(BUILD_DIR)/platform-tests/x86_64-root --empty-root && tests/platforms/empty_root.sh $(BUILD_DIR)/linux-x86_64/src/server/tachline $(BUILD_DIR)/linux-x86_64/src/client/tachline-client $(BUILD_DIR)/platform-tests/x86_64-empty"; \
	  echo "$(IMAGE_TEST)"; \
	  echo '$(ARMV6_CHECK)'; \
	  $(foreach p,$(EMULATED_PLATFORMS),echo "tests/platforms/run.sh $(BUILD_DIR)/$(p) $(BUILD_DIR)/test/tests/server/integration $(BUILD_DIR)/test/tests/client/integration $(BUILD_DIR)/platform-tests/$(p) '$(QEMU_$(p))' && tests/platforms/empty_root.sh $(BUILD_DIR)/$(p)/src/server/tachline $(BUILD_DIR)/$(p)/src/client/tachline-client $(BUILD_DIR)/platform-tests/$(p)-empty '$(QEMU_$(p))'";) \
	} > $(PLATFORM_SUITES)
	tests/run_suites.sh $(BUILD_DIR)/platform-tests/suites $(PLATFORM_SUITES)

# Release files in dist/: the archives, the Debian packages and SHA256SUMS of them all, and
# SIZES.md, what each weighs. The version is the CMake project's, as the client states it.
VERSION := $(shell grep -m1 -o 'project.tachline VERSION [0-9.]*' CMakeLists.txt | grep -o '[0-9.]*$$')
DIST_DIR := dist
DIST_PACKAGES := zip unzip git
DEB_PACKAGES := groff-base python3 perl lintian systemd util-linux
DEB_ARCH_linux-x86_64 := amd64
DEB_ARCH_linux-arm64 := arm64
DEB_ARCH_linux-armhf := armhf
DEB_ARCH_linux-armel := armel
# Where each cross platform's WebRTC libraries are unpacked (the x86-64 build links the
# machine's own, from BUILD_PACKAGES).
$(foreach p,$(filter-out linux-x86_64,$(LINUX_PLATFORMS)),$(eval TARGET_ROOT_$(p) := $(CURDIR)/$(BUILD_DIR)/debian-$(DEB_ARCH_$(p))/root))
# Each Linux platform with its package architecture, as the scripts take them.
DEB_PLATFORMS := $(foreach p,$(LINUX_PLATFORMS),$(p)=$(DEB_ARCH_$(p)))
# The archives: the Linux platforms' and Windows'.
DIST_PLATFORMS := $(LINUX_PLATFORMS) windows-x86_64

# The container image: one OCI archive, FROM scratch, of the Linux archives' programs and
# licence texts, one multi-platform index over the OCI platform of each release archive.
# armel's ARMv5TE code is arm/v5, which engines on ARMv6 and ARMv7 take when nothing
# closer is offered: a Raspberry Pi Zero gets it, a Pi 2 the armhf one.
OCI_PLATFORM_linux-x86_64 := amd64
OCI_PLATFORM_linux-arm64 := arm64
OCI_PLATFORM_linux-armhf := arm/v7
OCI_PLATFORM_linux-armel := arm/v5
IMAGE_PLATFORMS := $(foreach p,$(LINUX_PLATFORMS),$(p)=$(OCI_PLATFORM_$(p)))
$(foreach p,$(LINUX_PLATFORMS),$(if $(DEB_ARCH_$(p)),,$(error platforms.mk: no DEB_ARCH_$(p))))
$(foreach p,$(LINUX_PLATFORMS),$(if $(OCI_PLATFORM_$(p)),,$(error platforms.mk: no OCI_PLATFORM_$(p))))
IMAGE_PACKAGES := python3 git
# podman runs it as this machine allows (tests/platforms/image_test.sh); skopeo reads it.
IMAGE_TEST_PACKAGES := podman runc skopeo python3 util-linux iproute2
IMAGE_TEST = tests/platforms/image_test.sh $(VERSION) $(DIST_DIR) $(BUILD_DIR)/platform-tests/image $(IMAGE_PLATFORMS)

.PHONY: dist deb image dist-tests deb-tests journal-tests licence-tests rebuild-tests image-tests

dist: linux-static windows
	$(call apt_install,$(DIST_PACKAGES))
	tools/dist/make_dist.sh $(VERSION) $(BUILD_DIR) $(DIST_DIR) $(DIST_PLATFORMS)
	tools/dist/sizes.sh $(VERSION) $(BUILD_DIR) $(DIST_DIR) $(DIST_PLATFORMS)

deb: linux-static
	$(call apt_install,$(DEB_PACKAGES))
	$(foreach p,$(LINUX_PLATFORMS),tools/dist/make_deb.sh $(VERSION) $(DEB_ARCH_$(p)) $(BUILD_DIR)/$(p) $(BUILD_DIR)/linux-x86_64/src/client/tachline-client $(DIST_DIR) &&) true
	tools/dist/sizes.sh $(VERSION) $(BUILD_DIR) $(DIST_DIR) $(DIST_PLATFORMS)

image: dist
	$(call apt_install,$(IMAGE_PACKAGES))
	tools/dist/make_image.py $(VERSION) $(DIST_DIR) $(DIST_DIR)/tachline-$(VERSION).oci.tar $(IMAGE_PLATFORMS)
	tools/dist/sums.sh $(DIST_DIR) > /dev/null
	tools/dist/sizes.sh $(VERSION) $(BUILD_DIR) $(DIST_DIR) $(DIST_PLATFORMS)

# The image alone: its layout and reproducibility, and a run under podman.
image-tests: image
	$(call apt_install,$(IMAGE_TEST_PACKAGES))
	$(IMAGE_TEST)

# The same commit gives the same archives, packages and image: everything made twice, compared.
dist-tests: dist deb image
	IMAGE_PLATFORMS="$(IMAGE_PLATFORMS)" tests/platforms/dist_test.sh $(VERSION) $(BUILD_DIR) $(DIST_DIR) $(BUILD_DIR)/dist-again $(DEB_PLATFORMS)

# The licence texts in every archive and package, against packaging/copyright and LICENSE.
licence-tests: dist deb
	$(call apt_install,python3)
	tests/platforms/licence_test.py $(CURDIR) $(VERSION) $(DIST_DIR) $(DEB_PLATFORMS)

# A fresh copy of the tree at another path builds the same zip and x86-64 archive as dist/.
rebuild-tests: dist
	JOBS=$(JOBS) tests/platforms/rebuild_test.sh $(VERSION) $(BUILD_DIR) $(DIST_DIR) $(BUILD_DIR)/rebuild $(DIST_PLATFORMS)

deb-tests: deb
	tests/platforms/deb_test.sh $(VERSION) $(foreach p,$(LINUX_PLATFORMS),$(DIST_DIR)/tachline_$(VERSION)_$(DEB_ARCH_$(p)).deb)

# How the service's reports reach the journal, with a journald of the test's own.
journal-tests: linux-x86_64
	$(call apt_install,systemd iproute2 util-linux)
	tests/platforms/journal_test.sh $(BUILD_DIR)/linux-x86_64/src/server/tachline $(BUILD_DIR)/linux-x86_64/src/client/tachline-client

# make bench puts the static x86-64 build's start-up beside the dynamic one's.
bench: linux-x86_64

test: platform-tests dist-tests deb-tests journal-tests
test: licence-tests rebuild-tests
