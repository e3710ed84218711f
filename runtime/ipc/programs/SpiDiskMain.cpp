// Stand-in for the parallel SCSI storage driver program (filled in below).
int main() { return 0; }
