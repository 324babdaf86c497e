# Stand-in for an OpenWrt SDK's rules.mk and include/ folder, enough to
# evaluate openwrt/<package>/Makefile outside an SDK: the commands its
# Build/Prepare uses, as OpenWrt defines them, no package machinery, and
# targets that show what the Makefile declares. With make -C openwrt/pk36
# TOPDIR=<this folder> INCLUDE_DIR=<this folder> [CONFIG_USE_APK=y]:
#   prepare          runs Build/Prepare (PKG_BUILD_DIR=... names its folder)
#   print-VAR        the words of VAR, one a line
#   value-VAR        VAR as it is
#   package-NAME     fields of the definition Package/NAME, FIELD=value a line
INSTALL_DIR:=install -d -m0755
INSTALL_DATA:=install -m0644
INSTALL_BIN:=install -m0755
CP:=cp -fpR
BuildPackage=

.PHONY: prepare print-% value-% package-%
prepare:
	$(Build/Prepare)
print-%:
	@printf '%s\n' $($*)
value-%:
	@printf '%s\n' '$($*)'
package-%:
	$(eval $(Package/$*))
	@printf '%s\n' 'SECTION=$(SECTION)' 'TITLE=$(TITLE)' 'DEPENDS=$(DEPENDS)' 'EXTRA_DEPENDS=$(EXTRA_DEPENDS)'
