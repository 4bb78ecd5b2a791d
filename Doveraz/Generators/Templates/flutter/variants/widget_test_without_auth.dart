import 'package:flutter_test/flutter_test.dart';

import 'package:{{packageName}}/main.dart';

void main() {
  testWidgets('The app opens on its home screen', (WidgetTester tester) async {
    await tester.pumpWidget(const MyApp());
    await tester.pumpAndSettle();

    expect(find.text('Welcome'), findsOneWidget);
  });
}
