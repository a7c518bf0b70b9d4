# KORIVA_SANITIZE selects sanitizers for the whole build:
#   -DKORIVA_SANITIZE=address,undefined   or   -DKORIVA_SANITIZE=thread
set(KORIVA_SANITIZE "" CACHE STRING "Comma-separated sanitizers (address,undefined | thread)")
if(KORIVA_SANITIZE)
    add_compile_options(-fsanitize=${KORIVA_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${KORIVA_SANITIZE})
endif()
