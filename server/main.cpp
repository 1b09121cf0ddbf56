// Process entry of the server executable.
int main() { return 0; }
