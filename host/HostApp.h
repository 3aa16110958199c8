#pragma once

struct CommandLine;

// Runs the host for a parsed command line (Run or Send) until it is done: loads the plug-ins of
// the plug-in folders and the pictures, then either shows the pictures and the export dialog
// (started with pictures, for one export: it ends when the dialog closes) or drives a scripted
// send. Answers the exit status.
int runHost(const CommandLine& commandLine);
