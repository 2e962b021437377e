# The warnings every source of the project's own is built with, as errors. JUCE's module sources
# compiled into the core library do not get them: they trip GCC 12 false positives.
set(DRAVEL_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion -Werror)

function(dravel_warnings target)
  target_compile_options(${target} PRIVATE ${DRAVEL_WARNINGS})
endfunction()
