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
#   depends-NAME     NAME's dependencies as the SDK writes them: for opkg
#                    the control file's Depends line (EXTRA_DEPENDS, then
#                    libc and DEPENDS); with CONFIG_USE_APK=y the list the
#                    SDK gives apk mkpkg, where each EXTRA_DEPENDS item
#                    "name (OPversion)" becomes nameOPversion: word 1 of the
#                    item is the name, word 2 the constraint, a word 3 is
#                    lost (FormatDepends in include/package-pack.mk), and
#                    DEPENDS of the same name are dropped. Of DEPENDS: '+'
#                    dropped, '@' entries left out, a "CONDITION:name" entry
#                    only when CONFIG_<CONDITION> is set (the package itself
#                    is selected when it is packed), the feed's ABI versions
#                    appended
#   compile-deps     the source packages whose compile the source package's
#                    compile waits for, one a line, as the SDK's
#                    scripts/package-metadata.pl makes them: the DEPENDS of
#                    every binary package of the Makefile, selected or not,
#                    a conditional entry only when its condition is set, the
#                    Makefile's own packages left out; then PKG_BUILD_DEPENDS
#   selected         with PK36_SDK_CONFIG=FILE: NAME=y, m or n a line, for the
#                    Makefile's packages and those their DEPENDS name, as the
#                    SDK's `make defconfig` leaves them from FILE (below)
# PK36_SDK_CONFIG=FILE (a .config before `make defconfig`) sets the
# selection every target above reads instead of CONFIG_PACKAGE_<name>=y on
# the command line. It follows the Kconfig that scripts/package-metadata.pl
# writes and the SDK's Config.in: "Select all userspace packages by default"
# (CONFIG_ALL) is y unless FILE says "# CONFIG_ALL is not set"; a package
# selected by a package that is on (a '+' entry of its DEPENDS whose
# condition holds; a package's own selection as condition always holds
# there) is on; otherwise FILE's CONFIG_PACKAGE_<name>=y or m, or
# "# CONFIG_PACKAGE_<name> is not set", decides; otherwise every package is
# m when CONFIG_ALL is y ("default m if ALL"), n when not. Only what this
# Makefile declares is known: the feed packages' own DEPENDS are not.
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
# The ABI versions the feed's packages append to their names (jsoncpp has none).
PK36_SDK_ABI_libstdcpp:=6
PK36_SDK_ABI_libncurses:=6

# One DEPENDS entry (no '+'): its package name when it applies, else nothing.
# A condition is "NAME" or "!NAME" (a Kconfig symbol without CONFIG_).
pk36_sdk_condition=$(if $(findstring :,$(1)),$(firstword $(subst :, ,$(1))))
pk36_sdk_name=$(lastword $(subst :, ,$(1)))
pk36_sdk_holds=$(if $(filter !%,$(1)),$(if $(CONFIG_$(patsubst !%,%,$(1))),,y),$(CONFIG_$(1)))
pk36_sdk_entry=$(if $(call pk36_sdk_condition,$(1)),$(if $(call pk36_sdk_holds,$(call pk36_sdk_condition,$(1))),$(call pk36_sdk_name,$(1))),$(1))
pk36_sdk_depends=$(foreach dep,$(subst +,,$(filter-out @%,$(1))),$(call pk36_sdk_entry,$(dep)))
pk36_sdk_named=libc $(foreach dep,$(call pk36_sdk_depends,$(1)),$(dep)$(PK36_SDK_ABI_$(dep)))

pk36_sdk_empty:=
pk36_sdk_space:=$(pk36_sdk_empty) $(pk36_sdk_empty)
pk36_sdk_comma:=,
pk36_sdk_open:=(
pk36_sdk_close:=)
pk36_sdk_list=$(subst $(pk36_sdk_space),$(pk36_sdk_comma)$(pk36_sdk_space),$(strip $(1)))
# EXTRA_DEPENDS as items, spaces inside an item written as ^.
pk36_sdk_items=$(subst $(pk36_sdk_comma), ,$(subst $(pk36_sdk_space),^,$(strip $(1))))
pk36_sdk_apk_item=$(strip \
	$(if $(findstring $(pk36_sdk_open),$(word 1,$(1))),$(error no space before '$(pk36_sdk_open)' in "$(1)")) \
	$(if $(word 2,$(1)),,$(error "$(1)" has no version constraint)) \
	$(word 1,$(1))$(subst $(pk36_sdk_open),,$(subst $(pk36_sdk_close),,$(word 2,$(1)))))
pk36_sdk_apk_extra=$(foreach item,$(call pk36_sdk_items,$(1)),$(call pk36_sdk_apk_item,$(subst ^, ,$(item))))
pk36_sdk_extra_names=$(foreach item,$(call pk36_sdk_items,$(1)),$(word 1,$(subst ^, ,$(item))))
ifeq ($(CONFIG_USE_APK),)
pk36_sdk_control_depends=$(if $(2),$(strip $(2))$(pk36_sdk_comma) )$(call pk36_sdk_list,$(call pk36_sdk_named,$(1)))
else
pk36_sdk_control_depends=$(strip $(call pk36_sdk_apk_extra,$(2)) $(filter-out $(call pk36_sdk_extra_names,$(2)),$(call pk36_sdk_named,$(1))))
endif

# FILE's own lines, as NAME=VALUE words; "# NAME is not set" as NAME=n.
ifneq ($(PK36_SDK_CONFIG),)
pk36_sdk_config_words:=$(shell sed -n -e 's/^\(CONFIG_[^= ]*\)=\([^ ]*\)$$/\1=\2/p' \
	-e 's/^# \(CONFIG_[^ ]*\) is not set$$/\1=n/p' '$(PK36_SDK_CONFIG)')
endif
pk36_sdk_given=$(patsubst $(1)=%,%,$(lastword $(filter $(1)=%,$(pk36_sdk_config_words))))
pk36_sdk_all_on=$(if $(filter n,$(call pk36_sdk_given,CONFIG_ALL)),,y)
pk36_sdk_on=$(filter y m,$(CONFIG_PACKAGE_$(1)))
# One DEPENDS entry that a package NAME selects: '+' entries only, a
# condition of NAME's own selection dropped (NAME is on when it selects).
pk36_sdk_select=$(call pk36_sdk_entry,$(patsubst PACKAGE_$(2):%,%,$(1)))
pk36_sdk_selects=$(foreach dep,$(patsubst +%,%,$(filter +%,$(1))),$(call pk36_sdk_select,$(dep),$(2)))
# NAME's value: selected by one that is on, else FILE's, else the default.
pk36_sdk_value=$(if $(filter $(1),$(PK36_SDK_SELECTED)),$(or $(filter y,$(call pk36_sdk_given,CONFIG_PACKAGE_$(1))),m),$(or $(call pk36_sdk_given,CONFIG_PACKAGE_$(1)),$(if $(pk36_sdk_all_on),m,n)))
pk36_sdk_set=$(eval CONFIG_PACKAGE_$(1):=$(filter y m,$(call pk36_sdk_value,$(1))))
# The Makefile's packages and what their DEPENDS name, conditions dropped.
pk36_sdk_known=$(PK36_SDK_PACKAGES) $(foreach package,$(PK36_SDK_PACKAGES),$(eval $(Package/$(package)))$(foreach dep,$(subst +,,$(filter-out @%,$(DEPENDS))),$(call pk36_sdk_name,$(dep))))
# Two passes, enough for a package of this Makefile that selects another.
pk36_sdk_pass=$(foreach package,$(PK36_SDK_PACKAGES),$(call pk36_sdk_set,$(package))) \
	$(eval PK36_SDK_SELECTED:=$(foreach package,$(PK36_SDK_PACKAGES),$(if $(call pk36_sdk_on,$(package)),$(eval $(Package/$(package)))$(call pk36_sdk_selects,$(DEPENDS),$(package)))))
pk36_sdk_defconfig=$(if $(PK36_SDK_CONFIG),$(eval PK36_SDK_KNOWN:=$(sort $(pk36_sdk_known)))$(pk36_sdk_pass)$(pk36_sdk_pass)$(foreach name,$(PK36_SDK_KNOWN),$(call pk36_sdk_set,$(name))))

.PHONY: prepare print-% value-% package-% description-% depends-% compile-deps selected
prepare:
	$(Build/Prepare)
print-%:
	@$(pk36_sdk_defconfig)
	@printf '%s\n' $($*)
value-%:
	@$(pk36_sdk_defconfig)
	@printf '%s\n' '$($*)'
package-%:
	$(eval $(Package/$*))
	@printf '%s\n' 'SECTION=$(SECTION)' 'TITLE=$(TITLE)' 'DEPENDS=$(DEPENDS)' 'EXTRA_DEPENDS=$(EXTRA_DEPENDS)'
description-%: export PK36_SDK_DESCRIPTION=$(Package/$*/description)
description-%:
	@printf '%s\n' "$$PK36_SDK_DESCRIPTION"
depends-%:
	@$(pk36_sdk_defconfig)
	$(eval $(Package/$*))
	@printf '%s\n' '$(call pk36_sdk_control_depends,$(DEPENDS),$(EXTRA_DEPENDS))'
compile-deps:
	@$(pk36_sdk_defconfig)
	$(foreach package,$(PK36_SDK_PACKAGES),$(eval $(Package/$(package)))$(eval PK36_SDK_COMPILE+=$(call pk36_sdk_depends,$(DEPENDS))))
	@printf '%s\n' $(sort $(foreach dep,$(filter-out $(PK36_SDK_PACKAGES),$(PK36_SDK_COMPILE)),$(call pk36_sdk_source,$(dep))) $(PKG_BUILD_DEPENDS))
selected:
	@$(pk36_sdk_defconfig)
	@printf '%s\n' $(foreach name,$(PK36_SDK_KNOWN),$(name)=$(or $(CONFIG_PACKAGE_$(name)),n))
