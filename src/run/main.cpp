// Placeholder entry until the update run is in place.
int main() { return 0; }
