# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -P EmbedJob.cmake: the bytes of the PostScript job as a C++ array,
# so the job is edited as a .ps file and sent unchanged.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}.tmp"
     "// Generated from XeroxCounterJob.ps; do not edit.\n"
     "#include \"ScanEngine/plugins/psreader/XeroxCounterJob.h\"\n\n"
     "namespace {\nconstexpr char kJob[] = {${bytes}};\n}  // namespace\n\n"
     "std::string_view XeroxCounterJob() {\n    return std::string_view(kJob, sizeof kJob);\n}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
