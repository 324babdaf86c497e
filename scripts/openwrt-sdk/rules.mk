# Stand-in for an OpenWrt SDK's rules.mk and include/ folder, enough to
# evaluate openwrt/<package>/Makefile outside an SDK: the commands its
# Build/Prepare uses, as OpenWrt defines them, no package machinery, and
# targets that show what the Makefile declares. With make -C openwrt/pk36
# TOPDIR=<this folder> INCLUDE_DIR=<this folder> [CONFIG_USE_APK=y]
# [CONFIG_PACKAGE_<name>=y ...] (the packages selected):
#   prepare          runs Build/Prepare (PKG_BUILD_DIR=... names its folder)
#   print-VAR        the words of VAR, one a line
#   value-VAR        VAR as it is
#   package-NAME     fields of the definition Package/NAME, FIELD=value a line
#   description-NAME Package/NAME/description as it is
#   depends-NAME     the packages NAME's Depends names, one a line, as the
#                    SDK reads DEPENDS for the control file: '+' dropped,
#                    '@' entries left out, a "CONDITION:name" entry only
#                    when CONFIG_<CONDITION> is set (the package itself is
#                    selected when it is packed)
#   compile-deps     the source packages whose compile the source package's
#                    compile waits for, one a line, as the SDK's
#                    scripts/package-metadata.pl makes them: the DEPENDS of
#                    every binary package of the Makefile, selected or not,
#                    a conditional entry only when its condition is set, the
#                    Makefile's own packages left out; then PKG_BUILD_DEPENDS
INSTALL_DIR:=install -d -m0755
INSTALL_DATA:=install -m0644
INSTALL_BIN:=install -m0755
CP:=cp -fpR

# Every binary package the Makefile defines, in the order it defines them.
PK36_SDK_PACKAGES:=
BuildPackage=$(eval PK36_SDK_PACKAGES+=$(1))

# The source package of each feed package whose name differs from it.
PK36_SDK_SOURCE_libstdcpp:=toolchain
PK36_SDK_SOURCE_libgcc:=toolchain
PK36_SDK_SOURCE_libncurses:=ncurses
PK36_SDK_SOURCE_terminfo:=ncurses
pk36_sdk_source=$(or $(PK36_SDK_SOURCE_$(1)),$(1))

# One DEPENDS entry (no '+'): its package name when it applies, else nothing.
# A condition is "NAME" or "!NAME" (a Kconfig symbol without CONFIG_).
pk36_sdk_condition=$(if $(findstring :,$(1)),$(firstword $(subst :, ,$(1))))
pk36_sdk_name=$(lastword $(subst :, ,$(1)))
pk36_sdk_holds=$(if $(filter !%,$(1)),$(if $(CONFIG_$(patsubst !%,%,$(1))),,y),$(CONFIG_$(1)))
pk36_sdk_entry=$(if $(call pk36_sdk_condition,$(1)),$(if $(call pk36_sdk_holds,$(call pk36_sdk_condition,$(1))),$(call pk36_sdk_name,$(1))),$(1))
pk36_sdk_depends=$(foreach dep,$(subst +,,$(filter-out @%,$(1))),$(call pk36_sdk_entry,$(dep)))

.PHONY: prepare print-% value-% package-% description-% depends-% compile-deps
prepare:
	$(Build/Prepare)
print-%:
	@printf '%s\n' $($*)
value-%:
	@printf '%s\n' '$($*)'
package-%:
	$(eval $(Package/$*))
	@printf '%s\n' 'SECTION=$(SECTION)' 'TITLE=$(TITLE)' 'DEPENDS=$(DEPENDS)' 'EXTRA_DEPENDS=$(EXTRA_DEPENDS)'
description-%: export PK36_SDK_DESCRIPTION=$(Package/$*/description)
description-%:
	@printf '%s\n' "$$PK36_SDK_DESCRIPTION"
depends-%:
	$(eval $(Package/$*))
	@printf '%s\n' $(call pk36_sdk_depends,$(DEPENDS))
compile-deps:
	$(foreach package,$(PK36_SDK_PACKAGES),$(eval $(Package/$(package)))$(eval PK36_SDK_COMPILE+=$(call pk36_sdk_depends,$(DEPENDS))))
	@printf '%s\n' $(sort $(foreach dep,$(filter-out $(PK36_SDK_PACKAGES),$(PK36_SDK_COMPILE)),$(call pk36_sdk_source,$(dep))) $(PKG_BUILD_DEPENDS))
