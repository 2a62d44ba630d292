// Window classes, window contexts and OpenGL contexts of the layer: the rules
// a caller can trip over (a class in use, a format set twice, a context
// without a format, a context current on another thread).
#include <gtest/gtest.h>

#include <thread>

#include "platform/win/error.h"
#include "platform/win/modules.h"
#include "platform/win/opengl.h"
#include "platform/win/window_class.h"
#include "tests/support/machine_fixture.h"

namespace {

class WindowOpenglTest : public testing_support::MachineTest {
 protected:
  // The class is registered as "TestClass" but the window is created with "testclass", so this
  // setup also requires class names to match regardless of letter case.
  void SetUp() override {
    MachineTest::SetUp();
    // The machine description's opengl entry supplies the strings glGetString answers, such as the
    // version checked in the context test.
    EditMachine([](nlohmann::json& d) { d["opengl"] = {{"vendor", "V"}, {"renderer", "R"}, {"version", "1.2 x"}}; });
    wc_.lpfnWndProc = win::DefWindowProcW;
    wc_.hInstance = win::GetModuleHandleW(nullptr);
    wc_.lpszClassName = u"TestClass";
    ASSERT_NE(win::RegisterClassW(&wc_), 0);
    window_ = win::CreateWindowExW(0, u"testclass", u"w", win::WS_OVERLAPPEDWINDOW, win::CW_USEDEFAULT,
                                   win::CW_USEDEFAULT, win::CW_USEDEFAULT, win::CW_USEDEFAULT, nullptr, nullptr,
                                   wc_.hInstance, nullptr);
    ASSERT_NE(window_, nullptr);
  }
  // The window is destroyed first because unregistering fails while any window of the class
  // exists, as ClassesAndWindows checks.
  void TearDown() override {
    win::DestroyWindow(window_);
    win::UnregisterClassW(u"TestClass", wc_.hInstance);
  }
  // Kept so that a test can try registering the same class description a second time.
  win::WNDCLASSW wc_{};
  win::HWND window_ = nullptr;
};

TEST_F(WindowOpenglTest, ClassesAndWindows) {
  EXPECT_EQ(win::RegisterClassW(&wc_), 0);
  EXPECT_EQ(win::GetLastError(), win::ERROR_CLASS_ALREADY_EXISTS);
  EXPECT_FALSE(win::UnregisterClassW(u"TestClass", wc_.hInstance));
  EXPECT_EQ(win::GetLastError(), win::ERROR_CLASS_HAS_WINDOWS);
  EXPECT_EQ(win::CreateWindowExW(0, u"NoSuchClass", u"w", 0, 0, 0, 0, 0, nullptr, nullptr, wc_.hInstance, nullptr),
            nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_CANNOT_FIND_WND_CLASS);
  // A second window of the class is destroyed twice: the handle is stale after the first destroy,
  // so the second destroy fails and GetDC on it gives null.
  win::HWND second = win::CreateWindowExW(0, u"TestClass", u"w", 0, 0, 0, 0, 0, nullptr, nullptr, wc_.hInstance,
                                          nullptr);
  ASSERT_TRUE(win::DestroyWindow(second));
  EXPECT_FALSE(win::DestroyWindow(second));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(win::GetDC(second), nullptr);
}

TEST_F(WindowOpenglTest, ContextsNeedTheWindowsFormatAndAreCurrentPerThread) {
  win::HDC dc = win::GetDC(window_);
  ASSERT_NE(dc, nullptr);
  // Only nSize is set; for this zeroed descriptor the layer must choose format 1.
  win::PIXELFORMATDESCRIPTOR pfd{};
  pfd.nSize = sizeof pfd;
  EXPECT_EQ(win::wglCreateContext(dc), nullptr);  // no format yet
  const int format = win::ChoosePixelFormat(dc, &pfd);
  ASSERT_EQ(format, 1);
  ASSERT_TRUE(win::SetPixelFormat(dc, format, &pfd));
  EXPECT_FALSE(win::SetPixelFormat(dc, format, &pfd));  // once per window
  // GetDC with no window gives the screen DC, which may be unavailable; where it exists its format
  // must not be settable.
  win::HDC screen = win::GetDC(nullptr);
  if (screen != nullptr) {
    EXPECT_FALSE(win::SetPixelFormat(screen, format, &pfd));
    win::ReleaseDC(nullptr, screen);
  }
  win::HGLRC context = win::wglCreateContext(dc);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(win::glGetString(win::GL_VENDOR), nullptr);  // not current yet
  ASSERT_TRUE(win::wglMakeCurrent(dc, context));
  EXPECT_STREQ(reinterpret_cast<const char*>(win::glGetString(win::GL_VERSION)), "1.2 x");
  EXPECT_EQ(win::glGetString(0x1F03), nullptr);  // GL_EXTENSIONS: not answered here
  // Being current is per thread: a new thread has no current context, so glGetString answers null
  // there even while this thread's context is current.
  std::thread([] { EXPECT_EQ(win::glGetString(win::GL_VENDOR), nullptr); }).join();
  ASSERT_TRUE(win::wglDeleteContext(context));
  EXPECT_EQ(win::glGetString(win::GL_VENDOR), nullptr);  // deleting it released it
  // Releases the DC taken at the start so the window can be destroyed in TearDown.
  win::ReleaseDC(window_, dc);
}

}  // namespace
