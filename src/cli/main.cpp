#include <iostream>

int main() {
    std::cout << "quorvel-batch\n";
    return 0;
}
