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
endif()
