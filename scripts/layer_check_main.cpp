// The program of a layer check: linking it with one layer whole is the check.
int main() { return 0; }
