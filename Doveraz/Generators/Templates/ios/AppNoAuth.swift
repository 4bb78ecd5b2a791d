import SwiftUI

@main
struct {{typeName}}App: App {
    var body: some Scene {
        WindowGroup {
            RootView()
        }
    }
}
