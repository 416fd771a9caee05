#pragma once

struct MainState;
class MySharedObject;
class PageChannel;
class Prompts;
class QMainWindow;
class QWebEngineView;

// What the command logic of each subsystem reaches of the main window: its state, its views and
// their bridges and page channels, and the user's prompts. The widgets that show the outcome are
// not here: the subsystems report it with signals, and the window shows it. The main window owns
// all of it and fills this in once, before any command can run.
struct Workbench {
    MainState* state = nullptr;
    QMainWindow* window = nullptr; // parent of every box
    Prompts* prompts = nullptr;

    QWebEngineView* browser = nullptr;  // upper view: block page or Python editor page
    QWebEngineView* browser2 = nullptr; // lower view: REPL page
    MySharedObject* myObj1 = nullptr;
    MySharedObject* myObj = nullptr;
    PageChannel* upper = nullptr;
    PageChannel* lower = nullptr;
};
