# Sanitizer builds: PK36_SANITIZE holds the list handed to -fsanitize, for
# instance "address,undefined" or "thread". It applies to everything built
# here alike (pk36.so, the stand-in host, the tests, tools and fuzz targets),
# since the plug-in is only checked when the whole process is instrumented.
set(PK36_SANITIZE "" CACHE STRING
  "Sanitizers for the whole build, as passed to -fsanitize (empty: none)")

if(PK36_SANITIZE)
  # Any finding ends the process, so a test run cannot pass over one.
  set(_pk36_sanitize_flags
    -fsanitize=${PK36_SANITIZE}
    -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
  add_compile_options(${_pk36_sanitize_flags})
  add_link_options(${_pk36_sanitize_flags})
  unset(_pk36_sanitize_flags)

  # The vptr check of a cast or member access names the static type's
  # type_info. Executables that reach into the device as a PK36 (tests, fuzz
  # targets, tools) would need PK36's type_info at link time, and pk36.so
  # keeps it hidden (get_providers is its only export), so they cannot link
  # with the check. It stays on where the boundary is crossed through the
  # host's own classes: in pk36.so and in the stand-in host (simhost), whose
  # calls into a device are checked against the host's exported type_info.
  if(PK36_SANITIZE MATCHES "undefined|vptr")
    add_compile_options(
      "$<$<NOT:$<IN_LIST:$<TARGET_PROPERTY:NAME>,pk36;simhost>>:-fno-sanitize=vptr>")
  endif()
endif()
