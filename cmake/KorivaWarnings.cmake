# Warnings are errors in everything we compile ourselves.
add_library(koriva_warnings INTERFACE)
target_compile_options(koriva_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Werror
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual>
    -Wshadow -Wconversion -Wno-sign-conversion)
