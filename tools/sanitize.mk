# Makevars for the sanitizer build (address and undefined behaviour), used through
# R_MAKEVARS_USER by tools/sanitize.sh.
CXX17 = g++ -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
CXX17FLAGS = -g -O1
