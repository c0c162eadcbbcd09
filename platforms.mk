# Static Linux executables for three platforms, their tests under emulation, the release
# archives and the Debian packages. Included by the Makefile; uses its apt_install and
# configure_and_build.

LINUX_PLATFORMS := linux-x86_64 linux-arm64 linux-armhf
CROSS_PACKAGES_linux-x86_64 :=
CROSS_PACKAGES_linux-arm64 := g++-aarch64-linux-gnu
CROSS_PACKAGES_linux-armhf := g++-arm-linux-gnueabihf
QEMU_linux-arm64 := qemu-aarch64-static
QEMU_linux-armhf := qemu-arm-static
EMULATION_PACKAGES := qemu-user-static

# The libraries of the WebRTC data channels, linked in statically: each platform's own, from
# Debian's multiarch packages of its architecture. A platform without a DEB_ARCH_ builds
# without WebRTC (POST /webrtc answers 503 there).
WEBRTC_LIBRARY_PACKAGES := libssl-dev libusrsctp-dev
DEB_ARCH_linux-x86_64 := amd64
DEB_ARCH_linux-arm64 := arm64
DEB_ARCH_linux-armhf := armhf

# $(1): a Debian architecture; adds it to dpkg's when foreign, then its WebRTC libraries.
define install_architecture_libraries
	@if ! dpkg --print-architecture | grep -qx '$(1)' && ! dpkg --print-foreign-architectures | grep -qx '$(1)'; then \
	  echo "Adding the $(1) architecture"; $(SUDO) dpkg --add-architecture $(1) && $(SUDO) apt-get update -qq; fi
	$(call apt_install,$(addsuffix :$(1),$(WEBRTC_LIBRARY_PACKAGES)))
endef

.PHONY: $(LINUX_PLATFORMS) linux-static platform-tests emulated-tests static-tests

# build/linux-<platform>/src/server/tachline and build/linux-<platform>/src/client/tachline-client.
$(LINUX_PLATFORMS): deps
	$(call apt_install,$(CROSS_PACKAGES_$@))
	$(if $(DEB_ARCH_$@),$(call install_architecture_libraries,$(DEB_ARCH_$@)))
	$(call configure_and_build,$@,-DCMAKE_TOOLCHAIN_FILE=cmake/$@.cmake -DCMAKE_BUILD_TYPE=Release -DTACHLINE_TESTS=OFF -DTACHLINE_TEST_BUILD=ON)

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
EMULATED_PLATFORMS := linux-arm64 linux-armhf
emulated-tests: $(addprefix emulated-tests-,$(EMULATED_PLATFORMS))
emulated-tests-%: % build-test
	$(call apt_install,$(EMULATION_PACKAGES))
	tests/platforms/run.sh $(BUILD_DIR)/$* $(BUILD_DIR)/test/tests/server/integration $(BUILD_DIR)/test/tests/client/integration $(BUILD_DIR)/platform-tests/$* $(QEMU_$*)
	tests/platforms/empty_root.sh $(BUILD_DIR)/$*/src/server/tachline $(BUILD_DIR)/$*/src/client/tachline-client $(BUILD_DIR)/platform-tests/$*-empty $(QEMU_$*)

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
	  $(foreach p,$(EMULATED_PLATFORMS),echo "tests/platforms/run.sh $(BUILD_DIR)/$(p) $(BUILD_DIR)/test/tests/server/integration $(BUILD_DIR)/test/tests/client/integration $(BUILD_DIR)/platform-tests/$(p) $(QEMU_$(p)) && tests/platforms/empty_root.sh $(BUILD_DIR)/$(p)/src/server/tachline $(BUILD_DIR)/$(p)/src/client/tachline-client $(BUILD_DIR)/platform-tests/$(p)-empty $(QEMU_$(p))";) \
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

# The container image: one OCI archive, FROM scratch, of the Linux archives' programs and
# licence texts, one multi-platform index over the OCI platform of each release archive.
IMAGE_PLATFORMS := linux-x86_64=amd64 linux-arm64=arm64 linux-armhf=arm/v7
IMAGE_PACKAGES := python3 git
# podman runs it as this machine allows (tests/platforms/image_test.sh); skopeo reads it.
IMAGE_TEST_PACKAGES := podman runc skopeo python3 util-linux iproute2
IMAGE_TEST = tests/platforms/image_test.sh $(VERSION) $(DIST_DIR) $(BUILD_DIR)/platform-tests/image $(IMAGE_PLATFORMS)

.PHONY: dist deb image dist-tests deb-tests journal-tests licence-tests rebuild-tests image-tests

dist: linux-static windows
	$(call apt_install,$(DIST_PACKAGES))
	tools/dist/make_dist.sh $(VERSION) $(BUILD_DIR) $(DIST_DIR)
	tools/dist/sizes.sh $(VERSION) $(BUILD_DIR) $(DIST_DIR)

deb: linux-static
	$(call apt_install,$(DEB_PACKAGES))
	$(foreach p,$(LINUX_PLATFORMS),tools/dist/make_deb.sh $(VERSION) $(DEB_ARCH_$(p)) $(BUILD_DIR)/$(p) $(BUILD_DIR)/linux-x86_64/src/client/tachline-client $(DIST_DIR) &&) true
	tools/dist/sizes.sh $(VERSION) $(BUILD_DIR) $(DIST_DIR)

image: dist
	$(call apt_install,$(IMAGE_PACKAGES))
	tools/dist/make_image.py $(VERSION) $(DIST_DIR) $(DIST_DIR)/tachline-$(VERSION).oci.tar $(IMAGE_PLATFORMS)
	tools/dist/sums.sh $(DIST_DIR) > /dev/null
	tools/dist/sizes.sh $(VERSION) $(BUILD_DIR) $(DIST_DIR)

# The image alone: its layout and reproducibility, and a run under podman.
image-tests: image
	$(call apt_install,$(IMAGE_TEST_PACKAGES))
	$(IMAGE_TEST)

# The same commit gives the same archives, packages and image: everything made twice, compared.
dist-tests: dist deb image
	IMAGE_PLATFORMS="$(IMAGE_PLATFORMS)" tests/platforms/dist_test.sh $(VERSION) $(BUILD_DIR) $(DIST_DIR) $(BUILD_DIR)/dist-again

# The licence texts in every archive and package, against packaging/copyright and LICENSE.
licence-tests: dist deb
	$(call apt_install,python3)
	tests/platforms/licence_test.py $(CURDIR) $(VERSION) $(DIST_DIR)

# A fresh copy of the tree at another path builds the same zip and x86-64 archive as dist/.
rebuild-tests: dist
	JOBS=$(JOBS) tests/platforms/rebuild_test.sh $(VERSION) $(BUILD_DIR) $(DIST_DIR) $(BUILD_DIR)/rebuild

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
