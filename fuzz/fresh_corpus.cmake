# A fresh copy of a fuzz target's seeds (libFuzzer adds what it finds to its first corpus
# folder, and the seeds stay as they are). Fails when there are no seeds.
#   cmake -DSEEDS=<folder> -DWORK=<folder> -P fresh_corpus.cmake
file(GLOB seeds ${SEEDS}/*)
if(NOT seeds)
  message(FATAL_ERROR "no seeds in ${SEEDS}")
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY ${seeds} DESTINATION ${WORK})
