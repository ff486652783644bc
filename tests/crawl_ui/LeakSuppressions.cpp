// Qt Multimedia's audio back end (PulseAudio's client library) keeps a few allocations for
// the life of the process; LeakSanitizer reports them when a movie has been opened. They are
// not ours, so a sanitized run of these tests ignores them. The hook is read by LeakSanitizer
// only; an ordinary build never calls it.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libpulse.so\n";
}
