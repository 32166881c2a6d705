// Entry of orvlinkset; the program grows as its units land.
int main() { return 0; }
