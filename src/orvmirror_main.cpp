// Entry of orvmirror; the program grows as its units land.
int main() { return 0; }
