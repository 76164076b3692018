#!/usr/bin/perl
# merge_tuk, remove_man, get_meta and generate_blib_stub on small archives.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/..", "$FindBin::Bin/lib";
use Test::More;
use Config;
use Cwd ();
use YAML ();
use TukTest qw(scratch_dir slurp spit);
use TukDistFixture qw(write_zip read_zip quietly run_dist_without);
use TUK::Dist;

my $SUFFIX = "$Config{archname}-$Config{version}.tuk";
my $scratch = scratch_dir();
my $start = Cwd::getcwd();

sub files_of { return [ sort grep { !m{/\z} } read_zip($_[0])->memberNames ] }

sub manifest_paths {
    my @lines = split /\n/, read_zip($_[0])->contents('MANIFEST');
    return [ @lines[1 .. $#lines - 1] ];
}

sub base_archive {
    my ($path) = @_;
    return write_zip($path,
        'MANIFEST'          => "    <!-- -->\nMANIFEST\nMETA.yml\nlib/Foo/Bar.pm\n    # <html>",
        'META.yml'          => "---\nname: Foo-Bar\nversion: '0.01'\nlicense: perl\n"
                             . "requires:\n  A: '1'\n  B: '1'\nprovides:\n  Foo::Bar:\n    file: lib/Foo/Bar.pm\n",
        'lib/Foo/Bar.pm'    => "package Foo::Bar; 1;\n",
        'lib/Foo/Keep.pm'   => "package Foo::Keep; 1;\n",
        'man1/foo.1'        => "manual\n",
        'man3/Foo::Bar.3pm' => "manual\n",
        'html/index.html'   => "<html>\n",
    );
}

subtest 'merge_tuk' => sub {
    my $base = base_archive("$scratch/Foo-Bar-0.01-$SUFFIX");
    my $other = write_zip("$scratch/Baz-1.0-$SUFFIX",
        'MANIFEST'       => "    <!-- -->\nlib/Baz.pm\n    # <html>",
        'META.yml'       => "---\nname: Baz\nversion: '1.0'\nrequires:\n  B: '2'\n  C: '3'\n"
                          . "provides:\n  Baz:\n    file: lib/Baz.pm\n    version: '1.0'\nrecommends:\n  D: '4'\n",
        'lib/Baz.pm'     => "package Baz; 1;\n",
        'lib/Foo/Bar.pm' => "package Foo::Bar; our \$VERSION = 2; 1;\n",
    );
    my $third = write_zip("$scratch/Plain-2-$SUFFIX", 'script/plain' => "print 1;\n");

    my $out;
    ($out) = quietly(sub { merge_tuk($base, $other, $third) });
    is($out, '', 'quiet');
    is_deeply(files_of($base), [qw(MANIFEST META.yml html/index.html lib/Baz.pm lib/Foo/Bar.pm lib/Foo/Keep.pm
                                   man1/foo.1 man3/Foo::Bar.3pm script/plain)], 'the files of all archives');
    is(read_zip($base)->contents('lib/Foo/Bar.pm'), "package Foo::Bar; our \$VERSION = 2; 1;\n", 'a further archive wins');
    is_deeply(manifest_paths($base), files_of($base), 'a new MANIFEST');

    my $meta = YAML::Load(read_zip($base)->contents('META.yml'));
    is($meta->{name}, 'Foo-Bar', 'the base name stays');
    is($meta->{license}, 'perl', 'other base fields stay');
    is_deeply($meta->{requires}, { A => 1, B => 2, C => 3 }, 'requires merged, the further archive wins');
    is_deeply([ sort keys %{ $meta->{provides} } ], [qw(Baz Foo::Bar)], 'provides merged');
    is_deeply($meta->{recommends}, { D => 4 }, 'a section the base lacked');
    is($meta->{version}, '0.01', 'the base version stays');
    ok(!-e "$scratch/Foo-Bar-0.01-$SUFFIX.$$", 'no partial file left');
};

subtest 'merge_tuk and remove_man errors' => sub {
    my @cases = (
        [ sub { merge_tuk() }, qr/^First argument to merge_tuk\(\) must be the \.tuk archive to modify\./ ],
        [ sub { remove_man() }, qr/^First argument to remove_man\(\) must be the \.tuk archive to modify\./ ],
        [ sub { merge_tuk("$scratch/none.tuk") },
          qr/^'\Q$scratch\E\/none\.tuk' is not a file or you do not have enough permissions to read and modify it\./ ],
        [ sub { remove_man($scratch) },
          qr/^'\Q$scratch\E' is not a file or you do not have enough permissions to read and modify it\./ ],
        [ sub { merge_tuk(base_archive("$scratch/E-1.tuk"), "$scratch/none.tuk") },
          qr/^'\Q$scratch\E\/none\.tuk' is not a file or you do not have enough permissions to read it\./ ],
    );
    for my $case (@cases) {
        my ($code, $message) = @$case;
        ok(!eval { $code->(); 1 }, 'stops');
        like($@, $message, 'with the message');
    }
};

subtest 'merge_tuk without a YAML module' => sub {
    my $base = base_archive("$scratch/NoYaml-1-$SUFFIX");
    my $before = slurp($base);
    my $other = write_zip("$scratch/Other-1-$SUFFIX", 'META.yml' => "name: Other\n", 'lib/O.pm' => "1;\n");
    my $r = run_dist_without('^YAML\b', 'TUK::Dist::merge_tuk(@ARGV)', $base, $other);
    isnt($r->{status}, 0, 'stops');
    like($r->{err}, qr/^Cannot merge META\.yml files without a YAML reader\/writer: install the YAML module/, 'naming the module');
    is(slurp($base), $before, 'the base archive is untouched');
};

subtest 'remove_man' => sub {
    my $base = base_archive("$scratch/Man-1-$SUFFIX");
    quietly(sub { remove_man($base) });
    is_deeply(files_of($base), [qw(MANIFEST META.yml lib/Foo/Bar.pm lib/Foo/Keep.pm)], 'no man1, man3 or html');
    is_deeply(manifest_paths($base), files_of($base), 'the MANIFEST follows');
    like(read_zip($base)->contents('META.yml'), qr/^name: Foo-Bar$/m, 'META.yml kept');

    my $bare = write_zip("$scratch/Bare-0.5-$SUFFIX", 'lib/Bare.pm' => "1;\n", 'man3/Bare.3pm' => "x\n");
    quietly(sub { remove_man($bare) });
    is_deeply(files_of($bare), [qw(MANIFEST META.yml lib/Bare.pm)], 'without META.yml: name and version from the file name');
    like(read_zip($bare)->contents('META.yml'), qr/^name: Bare\nversion: 0\.5\n/, 'a generated META.yml');
};

subtest 'get_meta' => sub {
    my $base = base_archive("$scratch/Meta-1-$SUFFIX");
    like(get_meta($base), qr/\A---\nname: Foo-Bar\n/, 'the text of META.yml');
    is_deeply([ get_meta(write_zip("$scratch/nometa.tuk", 'lib/A.pm' => "1;\n")) ], [], 'none: nothing');
    is_deeply([ get_meta("$scratch/missing.tuk") ], [], 'no archive: nothing');
    is_deeply([ get_meta(spit("$scratch/notzip.tuk", 'plain text')) ], [], 'not a zip: nothing');
};

subtest 'generate_blib_stub' => sub {
    my $dir = "$scratch/stub";
    mkdir $dir or die;
    chdir $dir or die;
    my $ok = eval {
        generate_blib_stub("Stub-Dist-0.3-$SUFFIX");
        spit('blib/lib/Stub.pm', "1;\n");
        my (undef, $file) = quietly(sub { blib_to_tuk(quiet => 1) });
        is($file, "Stub-Dist-0.3-$SUFFIX", 'blib_to_tuk builds from the stub');
        1;
    };
    my $error = $@;
    chdir $start or die;
    die $error unless $ok;
    ok(-d "$dir/blib/lib" && -d "$dir/blib/script", 'blib with lib and script');
    like(slurp("$dir/META.yml"), qr/\Aname: Stub-Dist\nversion: 0\.3\n.*^dist_name: Stub-Dist-0\.3-\Q$SUFFIX\E$/ms, 'a META.yml');
    is_deeply(files_of("$dir/Stub-Dist-0.3-$SUFFIX"), [qw(MANIFEST META.yml lib/Stub.pm)], 'the archive');

    chdir $dir or die;
    spit('META.yml', "name: Mine\nversion: 9\n");
    generate_blib_stub("Other-1.0-$SUFFIX");
    my $kept = slurp('META.yml');
    unlink 'META.yml' or die;
    my $refused = !eval { generate_blib_stub('no-version-here.tuk'); 1 };
    $error = $@;
    chdir $start or die;
    is($kept, "name: Mine\nversion: 9\n", 'an existing META.yml is kept');
    ok($refused, 'an archive name without a version, no META.yml: an error');
    like($error, qr/Cannot tell name and version from the archive name 'no-version-here\.tuk'/);
};

done_testing;
