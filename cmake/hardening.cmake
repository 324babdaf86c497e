# Hardening of everything built here; what matters is pk36.so, which runs
# inside the host process. tests/check_hardening.sh checks the built ELF.
option(PK36_HARDENING "Stack protector, _FORTIFY_SOURCE, full RELRO, no executable stack" ON)

if(PK36_HARDENING)
  add_compile_options(-fstack-protector-strong)
  # _FORTIFY_SOURCE works only with optimisation (glibc warns without it, which
  # -Werror turns into a failure), so Debug builds go without. Undefined first,
  # in case the compiler already defines it with another level.
  add_compile_options(
    "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  # Full RELRO: every relocation is resolved at load time, then the GOT is
  # made read-only.
  add_link_options(-Wl,-z,relro,-z,now -Wl,-z,noexecstack)
endif()
