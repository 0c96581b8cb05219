# Cross build for 64-bit ARM Linux with Debian's cross compiler. Everything
# is linked in, the C library too, so the program runs on any 64-bit ARM
# Linux, whatever C library it has and of whatever version; -static-pie keeps it position-independent, so the hardening's address
# randomization still applies. It ends the link line because the -pie that
# the hardening adds would undo it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The project is told, and adds no -static-libstdc++, which would undo it.
set(DIRHEAD_LINKS_EVERYTHING ON)
set(CMAKE_CXX_LINK_EXECUTABLE
    "<CMAKE_CXX_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES> -static-pie")
