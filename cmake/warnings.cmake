# Warnings on everywhere; the installer's own targets call kelvars_warnings().
add_library(kelvars_warnings INTERFACE)
target_compile_options(kelvars_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
  -Woverloaded-virtual -Wformat=2 -Wimplicit-fallthrough -Wno-missing-field-initializers)
if(KELVARS_WERROR)
  target_compile_options(kelvars_warnings INTERFACE -Werror)
endif()
