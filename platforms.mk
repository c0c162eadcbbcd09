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
EMPTY_ROOT_PACKAGES := util-linux binutils

.PHONY: $(LINUX_PLATFORMS) linux-static platform-tests emulated-tests empty-root-tests static-tests

# build/linux-<platform>/src/tachline and build/linux-<platform>/src/client/tachline-client.
$(LINUX_PLATFORMS): deps
	$(call apt_install,$(CROSS_PACKAGES_$@))
	$(call configure_and_build,$@,-DCMAKE_TOOLCHAIN_FILE=cmake/$@.cmake -DCMAKE_BUILD_TYPE=Release -DTACHLINE_TESTS=OFF)

linux-static: $(LINUX_PLATFORMS)

# The name lookup's test asks a DNS server of its own.
TEST_PACKAGES += dnsmasq-base
