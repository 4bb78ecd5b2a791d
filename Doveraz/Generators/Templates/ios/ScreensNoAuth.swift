import SwiftUI

struct RootView: View {
    var body: some View {
        AppHomeScreen()
    }
}

struct AppHomeScreen: View {
    var body: some View {
        NavigationStack {
            ProductListView()
                .navigationTitle("Home")
        }
    }
}
