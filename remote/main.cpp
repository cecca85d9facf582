// tavod: the instrument daemon. Start-up, signals and the main loop come with
// the remote-control modules; for now it only proves that the build links.
int main() { return 0; }
