// A loadable library without the window module's entry, for WindowModuleTest.
extern "C" __attribute__((visibility("default"))) int verdanth_not_the_window_entry()
{
    return 0;
}
