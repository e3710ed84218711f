// Stand-in for the FireWire storage driver program: this machine has no FireWire
// storage, so it publishes nothing and ends.
int main() { return 0; }
