# The OpenWrt packages (.ipk) of a board build (musl), packed by
# scripts/make-ipk.sh from what openwrt/pk36/Makefile declares, as an SDK
# packs them (24.10's form: version 1.0-r1), and their checks. Included from
# the top-level CMakeLists.txt after the parts, which then calls
# pk36_openwrt_packages(); a folder that needs a package's path calls
# pk36_ipk_file().
include_guard(GLOBAL)

set(PK36_OPENWRT_ARCH "mipsel_24kc" CACHE STRING "OpenWrt package architecture of the board")
# An SDK's copy of the sources has no openwrt/ folder (nor packs here).
if(EXISTS ${PROJECT_SOURCE_DIR}/openwrt/pk36/Makefile)
  file(STRINGS ${PROJECT_SOURCE_DIR}/openwrt/pk36/Makefile _pk36_release REGEX "^PKG_RELEASE:=")
  string(REPLACE "PKG_RELEASE:=" "" _pk36_release "${_pk36_release}")
  set(PK36_PACKAGE_VERSION ${PROJECT_VERSION}-r${_pk36_release} CACHE INTERNAL "Version of the OpenWrt packages")
endif()

# pk36_ipk_file(PACKAGE VAR): the path of PACKAGE's .ipk in this build; the
# custom target PACKAGE_ipk (dashes as underscores) makes it.
function(pk36_ipk_file package var)
  set(${var} ${CMAKE_BINARY_DIR}/ipk/${package}_${PK36_PACKAGE_VERSION}_${PK36_OPENWRT_ARCH}.ipk PARENT_SCOPE)
endfunction()

# pk36_ipk(PACKAGE TARGET): the package of the built TARGET, made with every
# build.
function(pk36_ipk package target)
  string(REPLACE "-" "_" name "${package}")
  pk36_ipk_file(${package} ipk)
  add_custom_command(OUTPUT ${ipk}
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/make-ipk.sh ${package} $<TARGET_FILE:${target}>
            ${CMAKE_BINARY_DIR}/ipk ${PK36_OPENWRT_ARCH}
    DEPENDS ${target} ${PROJECT_SOURCE_DIR}/scripts/make-ipk.sh ${PROJECT_SOURCE_DIR}/scripts/sstrip.py
            ${PROJECT_SOURCE_DIR}/openwrt/pk36/Makefile ${PROJECT_SOURCE_DIR}/scripts/openwrt-sdk/rules.mk
    COMMENT "OpenWrt package ${package}")
  add_custom_target(${name}_ipk ALL DEPENDS ${ipk})
endfunction()

# The packages of the library and, when it is built, the tool; each read
# back as opkg unpacks it (tests/check_ipk.sh); the check itself on the
# other release's form and on packages that would install where the library
# cannot load; and, where a developer has them, real opkg and apk installing
# them (tests/openwrt_tools_test.sh, skipped without them).
function(pk36_openwrt_packages)
  if(NOT (CMAKE_CROSSCOMPILING AND PK36_TARGET_LIBC STREQUAL "musl" AND PK36_PACKAGE_VERSION))
    return()
  endif()
  set(check ${PROJECT_SOURCE_DIR}/tests/check_ipk.sh)
  set(tools ${CMAKE_STRIP} ${CMAKE_READELF} ${PK36_OPENWRT_ARCH})
  pk36_ipk(pk36 pk36)
  pk36_ipk_file(pk36 pk36_ipk)
  if(PK36_BUILD_TESTS)
    add_test(NAME check_ipk COMMAND bash ${check} pk36 ${pk36_ipk} $<TARGET_FILE:pk36> ${tools})
    add_test(NAME check_ipk_forms
      COMMAND bash ${PROJECT_SOURCE_DIR}/tests/openwrt_ipk_forms_test.sh ${pk36_ipk} $<TARGET_FILE:pk36>
              ${CMAKE_BINARY_DIR}/ipk-forms ${tools})
  endif()
  set(poll_ipk "")
  if(TARGET pk36-poll)
    pk36_ipk(pk36-poll pk36-poll)
    pk36_ipk_file(pk36-poll poll_ipk)
    if(PK36_BUILD_TESTS)
      add_test(NAME check_ipk_poll
        COMMAND bash ${check} pk36-poll ${poll_ipk} $<TARGET_FILE:pk36-poll> ${tools})
    endif()
  endif()
  if(PK36_BUILD_TESTS)
    add_test(NAME openwrt_real_tools
      COMMAND bash ${PROJECT_SOURCE_DIR}/tests/openwrt_tools_test.sh ${CMAKE_BINARY_DIR}/openwrt-tools
              ${PK36_OPENWRT_ARCH} ${pk36_ipk} ${poll_ipk})
    set_tests_properties(openwrt_real_tools PROPERTIES SKIP_RETURN_CODE 77)
    set_tests_properties(check_ipk check_ipk_forms openwrt_real_tools PROPERTIES LABELS package)
    if(poll_ipk)
      set_tests_properties(check_ipk_poll PROPERTIES LABELS package)
    endif()
  endif()
endfunction()
