// A test library without the plug-in entry point: the host must not keep it.
extern "C" int NotAPlugin() {
    return 1;
}
