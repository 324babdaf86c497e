# OpenWrt packages (.ipk) of the board build, packed by scripts/make-ipk.sh
# from what openwrt/pk36/Makefile declares. The package version is the
# project's (the Makefile takes it from project()) and the Makefile's
# release, written as the SDKs of 24.10 and later write it (1.0-r1).
set(PK36_OPENWRT_ARCH "mipsel_24kc" CACHE STRING "OpenWrt package architecture of the board")
file(STRINGS ${PROJECT_SOURCE_DIR}/openwrt/pk36/Makefile _pk36_release REGEX "^PKG_RELEASE:=")
string(REPLACE "PKG_RELEASE:=" "" _pk36_release "${_pk36_release}")
set(PK36_PACKAGE_VERSION ${PROJECT_VERSION}-r${_pk36_release} CACHE INTERNAL "Version of the OpenWrt packages")

# pk36_ipk(PACKAGE TARGET): the package of the built TARGET, made with every
# build by the custom target PACKAGE_ipk (dashes as underscores); its path
# goes into the cache variable <PACKAGE>_IPK (upper case, underscores), seen
# by every folder of the build.
function(pk36_ipk package target)
  string(REPLACE "-" "_" name "${package}")
  string(TOUPPER "${name}_IPK" var)
  set(ipk ${CMAKE_BINARY_DIR}/ipk/${package}_${PK36_PACKAGE_VERSION}_${PK36_OPENWRT_ARCH}.ipk)
  add_custom_command(OUTPUT ${ipk}
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/make-ipk.sh ${package} $<TARGET_FILE:${target}>
            ${CMAKE_STRIP} ${CMAKE_BINARY_DIR}/ipk ${PK36_OPENWRT_ARCH}
    DEPENDS ${target} ${PROJECT_SOURCE_DIR}/scripts/make-ipk.sh
            ${PROJECT_SOURCE_DIR}/openwrt/pk36/Makefile ${PROJECT_SOURCE_DIR}/scripts/openwrt-sdk/rules.mk
    COMMENT "OpenWrt package ${package}")
  add_custom_target(${name}_ipk ALL DEPENDS ${ipk})
  set(${var} ${ipk} CACHE INTERNAL "The .ipk of ${package}")
endfunction()
