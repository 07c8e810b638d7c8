// The PDF worker program, installed beside quarn: the built-in PDF
// extractor runs it for each document (see pdf.h), so poppler and the
// libraries it pulls in load only here.
#include <string>
#include <string_view>
#include <vector>

#include "extract/pdf.h"
#include "extract/pdf_reader.h"

int main(int argc, char** argv) {
  if (argc < 2 || std::string_view(argv[1]) != quarn::extract::kPDFWorkerCommand) return 2;
  return quarn::extract::RunPDFWorker(std::vector<std::string>(argv + 2, argv + argc));
}
