# One named list of warnings, applied to every target of the project.
add_library(xb_warnings INTERFACE)
target_compile_options(xb_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX,C>:-Wall -Wextra -Wshadow -Wpointer-arith -Wformat=2 -Wcast-qual>
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Woverloaded-virtual>)
if(XB_WERROR)
  target_compile_options(xb_warnings INTERFACE -Werror)
endif()
